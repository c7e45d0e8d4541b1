// The source context for MXF files, clip lists and sets of companion files.
#pragma once

#include <memory>
#include <mutex>

#include "media/context_base.h"
#include "platform/sync/clock.h"

namespace drevo {

namespace mxf {
class CMXFParser;
class TrackReaders;
}  // namespace mxf

inline constexpr std::u16string_view kOptionForceFFmpeg = u"mxf.force_ffmpeg";

/// Goes by the extension: ".mxf", ".xml" or that of our own clip lists.
bool IsMXFSourcePath(std::u16string_view path);
/// ".kvpx", which no other demuxer reads.
bool IsOwnClipListPath(std::u16string_view path);

/// Gives one packet for each edit unit of each track, with times that count edit units. It has no thread of its own.
class MContextMXF final : public MContextBase {
 public:
  static ComPtr<MContextMXF> Create();

  MContextMXF();
  ~MContextMXF() override;

  /// The slow half of an open, for a caller that wants it done ahead: `Open` with the same path then finds it done, as
  /// it does after a `Close`. S_FALSE when it was. kErrNotSupported for a file without pictures.
  HRESULT OpenParser(std::u16string_view path, uint32_t fileFlags, Deadline deadline = Deadline::Never());
  HRESULT Open(std::u16string_view path, const XMLNodePtr& options) override;

  /// Reads on past damaged edit units, unless too many come in a row. Never waits, so `timeoutMs` is not used.
  HRESULT ReadPacket(ComPtr<MPacket>& packet, uint32_t timeoutMs) override;
  /// One attempt to fill the empty `packet` from `track`, or for a negative one from the track that lags most. S_FALSE
  /// for an empty edit unit, kErrEndOfFile at the end, kErrEndOfStream for an edit unit beyond the material.
  HRESULT ReadTrackPacket(int track, AVPacket& packet);

  /// Pictures go on at the key frame that `time` needs. A negative time counts edit units back from the end.
  HRESULT Seek(Time time, uint32_t flags, bool exact) override;

  void Close() override;
  /// Waits for the publication of the header metadata under way: after an abort, the open publishes nothing.
  void SetAbort(bool on) override;
  uint32_t GetKind() const override { return kContextMxf; }

 private:
  HRESULT BuildTrackReaders(const XMLNodePtr& options);
  HRESULT ReadPastErrors(AVPacket& packet);

  /// Held for the whole of an open, a read, a seek and a close. Guards the members below.
  std::recursive_mutex lock_;
  std::unique_ptr<mxf::CMXFParser> parser_;
  /// Null while nothing is open.
  std::unique_ptr<mxf::TrackReaders> readers_;
  /// Held while the open writes the header metadata into the options, and by SetAbort, so that an open that is given
  /// up, as an abort gives it up, writes nothing after that.
  std::mutex publishMutex_;
};

}  // namespace drevo
