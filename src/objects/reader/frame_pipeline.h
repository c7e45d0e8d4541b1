// The way of a frame from a reader's source to its host: fetch, relabel, complete the request, convert, post-process.
#pragma once

#include <functional>
#include <mutex>

#include "core/guarded_ptr.h"
#include "drevo/platform.h"
#include "objects/reader/frame_query.h"

namespace drevo {

/// `object` as a frame whose buffers lie in this process; one from another process is copied.
HRESULT ImportFrame(IUnknown* object, ComPtr<IPlatformFrame>& frame);

/// Any thread may call.
class FramePipeline {
 public:
  /// Gives a frame that the pipeline may change, but for its picture.
  using Fetch = std::function<HRESULT(const FrameQuery&, ComPtr<IPlatformFrame>&)>;

  /// Which of the output options apply.
  enum class PostProcessing { kPictureAndSound, kSound };

  explicit FramePipeline(PostProcessing postProcessing) : postProcessing_(postProcessing) {}

  /// The result of the fetch, unless a later stage fails. With the hint "convert.no_wait", S_FALSE and no frame when
  /// the converter needs more input.
  HRESULT Run(FrameQuery query, const XMLNodePtr& options, const Fetch& fetch, ComPtr<IPlatformFrame>& frame);

 private:
  HRESULT FetchAndKeep(const FrameQuery& query, const XMLNodePtr& options, const Fetch& fetch,
                       ComPtr<IPlatformFrame>& frame);
  /// kErrTryAgain when the converter took the frame and gave none back.
  HRESULT ConvertRequest(const FormatDescriptor& request, const XMLNodePtr& hints, const XMLNodePtr& options,
                         ComPtr<IPlatformFrame>& frame);
  HRESULT PostProcessFrame(const XMLNodePtr& hints, const XMLNodePtr& options, ComPtr<IPlatformFrame>& frame) const;

  const PostProcessing postProcessing_;
  /// For the hint "repeat_last": the frame as it was fetched. Only copies of it go on, so options never act twice.
  CSRWComPtr<IPlatformFrame> lastFrame_;

  std::mutex converterMutex_;
  ComPtr<IPlatformConverter> converter_;  ///< Created by the first request that needs it.
};

}  // namespace drevo
