// One opened source, as the splitter drives it: a file or URL, an image sequence, a clip list, a presentation.
#pragma once

#include <string>
#include <string_view>

#include "core/guarded_ptr.h"
#include "media/ffmpeg/format_holder.h"
#include "media/ffmpeg/packet.h"
#include "props/xml_node.h"

namespace drevo {

/// The low byte of `MContextBase::GetKind`.
enum ContextKind : uint32_t {
  kContextEmpty,
  kContextFFmpeg,
  kContextMxf,
  kContextImageSequence,
  kContextGrowing,          ///< A file that is still being written, read through its packet index.
  kContextGrowingComplete,  ///< The same once the writer has finished.
  kContextDash,
};
inline constexpr uint32_t kContextKindMask = 0xFF;
inline constexpr uint32_t kContextLive = 0x100;

/// What a context that reads through track readers or a demuxer answers when it has none open.
inline constexpr HRESULT kErrNoInput = -1;

/// The text of "context_type", such as "FFM" or "FFM(Live)".
std::u16string ContextKindName(uint32_t kind);

/// The demux thread reads and seeks; any thread may abort, close and use the getters. Failures are negative: one of our
/// result codes or one of FFmpeg's. A concrete class closes itself in its destructor.
class MContextBase : public AutoObjBase {
 public:
  /// `options` may be null.
  virtual HRESULT Open(std::u16string_view url, const XMLNodePtr& options) = 0;

  /// The next packet of any stream. `kErrTimeout` when none came in `timeoutMs` (no limit for 0) or the read was
  /// aborted; AVERROR_EOF at the end.
  virtual HRESULT ReadPacket(ComPtr<MPacket>& packet, uint32_t timeoutMs) = 0;

  /// `flags` are FFmpeg's AVSEEK_FLAG values. `exact` asks that the first packet lie at or before `time`.
  virtual HRESULT Seek(Time time, uint32_t flags, bool exact) = 0;

  virtual void Close() = 0;

  /// Stops every blocked call and keeps stopping them until it is lifted. An override calls this one too.
  virtual void SetAbort(bool on) { abort_->Set(on); }

  /// Looks for what has been added to the source since it was opened.
  virtual HRESULT Refresh() { return S_OK; }

  /// A `ContextKind`, with `kContextLive` for a live source.
  virtual uint32_t GetKind() const = 0;

  /// Null while nothing is open.
  ComPtr<AVFormatContextFFM> GetFormatContext() const { return formatContext_.Get(); }
  /// The name given to `Open`; empty before an open has succeeded.
  std::u16string GetUrl() const;
  XMLNodePtr GetOptions() const { return options_.Get(); }
  bool IsAborted() const { return abort_->IsSet(); }

 protected:
  void SetUrl(std::u16string_view url);

  /// An empty holder that `SetAbort` reaches, even when it was called first.
  ComPtr<AVFormatContextFFM> MakeHolder() const { return AVFormatContextFFM::Create(abort_); }

  /// `Close` holds an `AbortFlag::Scope` on it to get past a blocked read.
  const std::shared_ptr<AbortFlag> abort_ = std::make_shared<AbortFlag>();
  CSRWComPtr<AVFormatContextFFM> formatContext_;
  CSRWComPtr<XMLNodeImpl> options_;
  std::atomic<bool> isLive_ = false;

 private:
  mutable std::mutex urlLock_;
  std::u16string url_;
};

}  // namespace drevo
