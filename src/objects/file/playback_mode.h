// What the file object needs of a way to play its source, and what it lends to one.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "objects/packer/packer.h"
#include "objects/packer/receiver_side.h"
#include "props/props.h"

namespace drevo {

/// The part of the file object that outlives an open source. Any thread may use it.
class FileContext {
 public:
  FileContext(IUnknown* fileObject, XMLNodePtr root)
      : owner(fileObject), options(std::move(root)), packer(fileObject), receiver(packer, options) {}

  /// Nothing until the host names a source.
  std::optional<std::u16string> GetFileName() const {
    const std::scoped_lock lock(mutex_);
    return fileName_;
  }
  void SetFileName(std::optional<std::u16string> name) {
    const std::scoped_lock lock(mutex_);
    fileName_ = std::move(name);
  }

  /// Unless "stravex" is false or a right-eye video is named, reader objects do all the reading.
  bool UsesReaders() const { return Get(options, u"stravex", true) && Get(options, u"right_eye_video", u"").empty(); }

  /// A live source cannot be positioned. The host's word counts before the source's.
  bool IsLive() const { return Get(options, u"live", Get(options, u"info::network", false)); }

  /// How long GetFrameAt waits for its still, in either mode: "frameget_maxtime" where the host sets it above 0, else
  /// five seconds.
  std::chrono::milliseconds StillWait() const {
    constexpr std::chrono::milliseconds kDefaultStillWait = 5s;
    const int64_t ms = Get(options, u"frameget_maxtime", int64_t{0});
    return ms > 0 ? std::chrono::milliseconds(ms) : kDefaultStillWait;
  }

  IUnknown* const owner;  ///< The file object's identity; not counted.
  const XMLNodePtr options;
  Packer packer;
  /// What senders push into the file object.
  ReceiverSide receiver;
  std::atomic<double> rate = 1;

 private:
  mutable std::mutex mutex_;
  std::optional<std::u16string> fileName_;
};

/// The operations are those of IDrevo and IMPacker_I, with the checks that all modes share already made. Any thread may
/// call them, whether or not a source is open, and they may throw.
class PlaybackMode {
 public:
  virtual HRESULT Open(IUnknown* receiver) = 0;
  virtual void Close() = 0;

  virtual HRESULT Play() = 0;
  virtual HRESULT Stop() = 0;
  virtual HRESULT SetPosition(double seconds, double margin) = 0;
  virtual HRESULT SetRate(double rate) = 0;

  virtual HRESULT GetDuration(double& seconds) = 0;
  virtual HRESULT GetFormat(FormatDescriptor& format) = 0;
  virtual HRESULT GetFrameAt(double seconds, double margin, ComPtr<IPlatformObject>& frame) = 0;

 protected:
  ~PlaybackMode() = default;
};

}  // namespace drevo
