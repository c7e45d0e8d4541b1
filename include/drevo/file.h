// Playing: the file object pushes the frames of a source to a receiver, at any rate and in either direction.
#pragma once

#include "drevo/bstr.h"
#include "drevo/platform.h"
#include "drevo/records.h"
#include "drevo/unknown.h"

namespace drevo {

/// The file object, the one class that a host creates. It answers IDrevo, IMPacker_I, IMReceiver_I, IMProps,
/// ISxReader and IMProps2.
inline constexpr GUID CLSID_DrevoFFM_I = MakeGuid("D6FC798C-B43E-43EB-B135-5F87CF93B984");

// What GetState reports.
inline constexpr uint32_t kStateClosed = 1;
inline constexpr uint32_t kStateRunning = 3;

/// The transport controls.
/// The fastest rate of IDrevo::SetRate, either way.
inline constexpr double kMaxRate = 1000;

struct IDrevo : IUnknown {
  static constexpr GUID kIid = MakeGuid("4F366170-473F-4AD5-A5C2-428FE0C8E03E");

  /// Names the source of the next IMObject_I::Open. `options` is a text of name=value pairs.
  virtual HRESULT SetFileName(const char16_t* name, const char16_t* options) = 0;
  virtual HRESULT GetFileName(BSTR* name) = 0;
  DREVO_RESERVED_SLOT(5)
  /// The length of the open source; one of unknown length looks an hour long.
  virtual HRESULT GetDuration(double* unusedIn, double* unusedOut, double* seconds) = 0;
  /// Goes to `seconds`, or to the end when that is negative. While playing, the receiver gets a reset notice, and
  /// after it no frame of the old position. S_FALSE: the move is still to come. kErrNotSupported: a live source.
  /// E_INVALIDARG: NaN or an infinity.
  virtual HRESULT SetPosition(double seconds, double margin) = 0;
  DREVO_RESERVED_SLOT(8)
  /// Starts pushing frames, as fast as the receiver takes them.
  virtual HRESULT Play() = 0;
  DREVO_RESERVED_SLOT(10)
  /// Pauses; Play goes on from the same place.
  virtual HRESULT Stop() = 0;
  /// kStateRunning, or the failure that ended one of the object's threads.
  virtual HRESULT GetState(uint32_t* state) = 0;
  /// 1 is normal play; a negative rate plays backwards. E_INVALIDARG beyond kMaxRate either way.
  virtual HRESULT SetRate(double rate) = 0;
  virtual HRESULT GetRate(double* rate) = 0;
  /// The frame that shows at `seconds`.
  virtual HRESULT GetFrameAt(double seconds, double margin, IPlatformObject** frame) = 0;
  DREVO_RESERVED_SLOT(16)
  DREVO_RESERVED_SLOT(17)
  DREVO_RESERVED_SLOT(18)
  DREVO_RESERVED_SLOT(19)
  DREVO_RESERVED_SLOT(20)
};

// The flag of a reset notice.
inline constexpr uint32_t kResetEndFlush = 0;
inline constexpr uint32_t kResetBeginFlush = 1;

/// What a host implements to have frames pushed to it. The calls come on the sender's threads; they may position,
/// stop and play the sender, but must not close it.
struct IMReceiver_I : IUnknown {
  static constexpr GUID kIid = MakeGuid("4F367A10-473F-4AD5-A5C2-428FE0C8E03E");

  /// Takes a frame, or answers kErrTryAgain to be offered it again a millisecond later.
  virtual HRESULT ReceiveFrame(const char16_t* name, IUnknown* sender, IPlatformMediaFrame* frame) = 0;
  /// No further frame follows.
  virtual HRESULT ReceiveStreamEnd(const char16_t* name, IUnknown* sender, uint32_t flags) = 0;
  /// The position changes: drop what is pending.
  virtual HRESULT ReceiveReset(const char16_t* name, IUnknown* sender, uint32_t flag) = 0;
};

struct IMObject_I : IUnknown {
  static constexpr GUID kIid = MakeGuid("4F366A00-473F-4AD5-A5C2-428FE0C8E03E");

  /// Opens the named source, paused at its start, and connects `receiver` unless that is null.
  virtual HRESULT Open(IUnknown* receiver) = 0;
  /// Closes the source and lets go of the receiver. Returns when no call to the receiver is under way.
  virtual HRESULT Close() = 0;
};

/// The connection to the receiver.
struct IMPacker_I : IMObject_I {
  using Base = IMObject_I;
  static constexpr GUID kIid = MakeGuid("5F367A21-473F-4AD5-A5C2-428FE0C8E03E");

  /// Connects an object that answers IMReceiver_I, or none. The one before gets an end notice unless `silent`. An
  /// object that does not answer it gets E_NOINTERFACE and changes nothing.
  virtual HRESULT ConnectReceiver(IUnknown* receiver, int32_t silent) = 0;
  /// The format of the pushed frames; either pointer may be null.
  virtual HRESULT GetFormat(VideoFormatDesc* video, AudioFormatDesc* audio) = 0;
  /// The state and the receiver; S_FALSE when none is connected. Either pointer may be null.
  virtual HRESULT GetState(uint32_t* state, IUnknown** receiver) = 0;
  DREVO_RESERVED_SLOT(8)
  /// Sets the `identity` and `name` under which frames are pushed, and the only `source` whose frames are passed on.
  /// While `packSingleInput` is non-zero, even a single input's audio is cut anew to fit its pictures.
  virtual HRESULT SetSenderInfo(int32_t packSingleInput, IUnknown* identity, IUnknown* source,
                                const char16_t* name) = 0;
  /// Announces an input whose frames will come through the object's own IMReceiver_I.
  virtual HRESULT SetInputFormat(const char16_t* name, IUnknown* unused, const FormatDescriptor* format) = 0;
};

}  // namespace drevo
