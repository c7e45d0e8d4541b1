// Pulling frames: any frame of a source by time or by index, or one after the other.
#pragma once

#include "drevo/bstr.h"
#include "drevo/records.h"
#include "drevo/unknown.h"

namespace drevo {

/// As a wait limit: as long as it takes.
inline constexpr Time kWaitForever = -1;

/// A source of frames. In all frame operations:
/// - `wait` limits the wait for the frame; when it passes the answer is kErrTimeout.
/// - `frame` receives an object that answers IPlatformFrame.
/// - `hints` is a text of name=value pairs for this request alone, such as u"reverse=true".
/// - `request` is the format wanted; null, or a part left at zero, takes the source's.
/// - Asking for the frame after the last one, or for any time or index at or beyond the end of what the source
///   holds, gives the last frame again, with S_FALSE; or, with the hint "direct", kErrEndOfStream and no frame.
/// - A negative time or index counts in frames from the one delivered last, in the direction of play: -1 asks for the
///   next frame, -N for the N-th one on. A time between -1 and 0 asks for the next frame too, and any other negative
///   time counts its whole frames, down to -2147483648 (minus infinity among them); NaN is E_INVALIDARG. A count that
///   reaches beyond the end gives the last frame: with S_OK when it was not the one delivered last, as play at a high
///   rate ends on it, and otherwise again with S_FALSE, also with "direct".
struct ISxSource : IUnknown {
  static constexpr GUID kIid = MakeGuid("CD799B77-3FD4-4237-92D4-D187B588D999");

  /// The source's own format; left as it was when nothing is open.
  virtual HRESULT GetFormat(FormatDescriptor* format) = 0;
  virtual HRESULT GetNextFrame(Time wait, IUnknown** frame, const char16_t* hints) = 0;
  virtual HRESULT GetNextFrameAs(const FormatDescriptor* request, Time wait, IUnknown** frame,
                                 const char16_t* hints) = 0;
  /// The frame that shows at `seconds`; a negative time counts frames on, as above.
  virtual HRESULT GetFrameAtTime(double seconds, Time wait, IUnknown** frame, const char16_t* hints) = 0;
  /// The frame with the number `index`, counted from 0; a negative index counts frames on, as above.
  virtual HRESULT GetFrameAtIndex(int32_t index, Time wait, IUnknown** frame, const char16_t* hints) = 0;
  virtual HRESULT GetFrameAtTimeAs(const FormatDescriptor* request, double seconds, Time wait, IUnknown** frame,
                                   const char16_t* hints) = 0;
  virtual HRESULT GetFrameAtIndexAs(const FormatDescriptor* request, int32_t index, Time wait, IUnknown** frame,
                                    const char16_t* hints) = 0;
};

/// A source of frames that opens files, clip lists and streams.
struct ISxReader : ISxSource {
  using Base = ISxSource;
  static constexpr GUID kIid = MakeGuid("10DB43C6-89AF-4CD2-90A4-FB91B32DB3E0");

  /// Opens a path or URL in place of what is open. `options` is a text of name=value pairs separated by blanks; a value
  /// that holds a blank is quoted with ' or ", and a comma or a semicolon belongs to the value.
  virtual HRESULT Open(const char16_t* name, const char16_t* options) = 0;
  /// The length; -1 and S_FALSE when it is not known, kErrNothingOpen when nothing is open.
  virtual HRESULT GetDuration(double* seconds) = 0;
  virtual HRESULT GetFileName(BSTR* name) = 0;
  /// Makes a frame request that waits on another thread answer E_ABORT.
  virtual HRESULT BreakWait() = 0;
  /// Closes the source; the reader can then open another.
  virtual HRESULT Close() = 0;
};

/// ISxSource::GetFrameAtTimeAs for hosts without 64-bit integers.
struct ISxSourceVB6 : IUnknown {
  static constexpr GUID kIid = MakeGuid("CD799B78-3FD4-4237-92D4-D187B588D999");

  virtual HRESULT GetFrame(const FormatDescriptor* request, double seconds, int32_t waitMilliseconds, IUnknown** frame,
                           const char16_t* hints) = 0;
};

}  // namespace drevo
