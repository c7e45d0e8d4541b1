// The base of the reader objects: leads all the frame operations of their interfaces to one.
#pragma once

#include <cmath>

#include "drevo/platform.h"
#include "drevo/reader.h"
#include "media/format/format_descriptor.h"
#include "objects/props_impl.h"
#include "objects/reader/frame_query.h"
#include "platform/com/com_object.h"
#include "props/attribute_text.h"

namespace drevo {

// A derived reader supplies only SourceFrameGet. The public calls are final and just reshape their
// arguments into a FrameQuery, so the checks, hint parsing and frame hand-over in Serve hold for
// every request.
template <class... MoreInterfaces>
class ISxSourceImplAsync : public ComObject<ISxReader, ISxSourceVB6, IMPropsImpl, MoreInterfaces...> {
 public:
  HRESULT GetNextFrame(Time wait, IUnknown** frame, const char16_t* hints) final {
    // "Next" is a special index rather than a time, so it takes the index path and `seconds` keeps
    // its default.
    return GetFrameAtIndexAs(nullptr, FrameQuery::kNext, wait, frame, hints);
  }
  HRESULT GetNextFrameAs(const FormatDescriptor* request, Time wait, IUnknown** frame, const char16_t* hints) final {
    return GetFrameAtIndexAs(request, FrameQuery::kNext, wait, frame, hints);
  }
  HRESULT GetFrameAtTime(double seconds, Time wait, IUnknown** frame, const char16_t* hints) final {
    return GetFrameAtTimeAs(nullptr, seconds, wait, frame, hints);
  }
  HRESULT GetFrameAtIndex(int32_t index, Time wait, IUnknown** frame, const char16_t* hints) final {
    return GetFrameAtIndexAs(nullptr, index, wait, frame, hints);
  }
  HRESULT GetFrameAtTimeAs(const FormatDescriptor* request, double seconds, Time wait, IUnknown** frame,
                           const char16_t* hints) final {
    return Serve({.format = request, .seconds = seconds, .wait = wait, .hintsText = hints}, frame);
  }
  HRESULT GetFrameAtIndexAs(const FormatDescriptor* request, int32_t index, Time wait, IUnknown** frame,
                            const char16_t* hints) final {
    return Serve({.format = request, .index = index, .wait = wait, .hintsText = hints}, frame);
  }
  HRESULT GetFrame(const FormatDescriptor* request, double seconds, int32_t waitMilliseconds, IUnknown** frame,
                   const char16_t* hints) final {
    // A negative wait is passed on unscaled, as its sign alone carries the meaning; 40 becomes 40
    // * kMillisecond.
    const Time wait = waitMilliseconds < 0 ? waitMilliseconds : waitMilliseconds * kMillisecond;
    return GetFrameAtTimeAs(request, seconds, wait, frame, hints);
  }

 private:
  /// May throw. What it leaves in `frame` after a failure is dropped.
  virtual HRESULT SourceFrameGet(FrameQuery query, ComPtr<IPlatformFrame>& frame) = 0;

  HRESULT Serve(FrameQuery query, IUnknown** out) {
    // Cleared before the other checks, so that a caller finds null after any later failure.
    if (!out) return E_POINTER;
    *out = nullptr;
    // NaN compares false with everything and would slip through later range checks. A null format
    // is a valid request.
    if (std::isnan(query.seconds) || (query.format && !IsValidFormatRequest(*query.format))) return E_INVALIDARG;
    return Guarded([&] {
      // The text stays in the query beside the parsed node, for a source that forwards it as it
      // came.
      if (!ViewOf(query.hintsText).empty()) {
        query.hints = CreateNode(u"props");
        ParseAttributes(query.hints, query.hintsText);
      }
      ComPtr<IPlatformFrame> frame;
      const HRESULT result = SourceFrameGet(std::move(query), frame);
      // Detach passes the reference on to the caller; after a failure or an exception, `frame`
      // releases whatever it holds.
      if (Succeeded(result)) *out = frame.Detach();
      return result;
    });
  }
};

}  // namespace drevo
