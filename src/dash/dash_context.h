// The source context of an MPEG-DASH presentation (ISO/IEC 23009-1).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "dash/dash_options.h"
#include "dash/stream/dash_stream.h"
#include "media/context_base.h"

namespace drevo {

/// A manifest as it was downloaded, and the address that it came from once redirections were followed, against which
/// its segments are found.
struct DashManifest {
  std::string text;
  std::string url;
  /// E_OUTOFMEMORY where memory ran out in the download, which tells nothing of what the address holds.
  HRESULT download = S_OK;
};

/// Whether `name` is a presentation: an "http" URL, or any URL that ends in ".mpd", whose download is a manifest with
/// something to play. `manifest` receives the download, so that the context need not repeat it; where memory ran out in
/// it, it says so, and what the address holds is not known.
bool IsDashSource(std::u16string_view name, const XMLNodePtr& options, const AbortFlag& abort, DashManifest& manifest);

/// Whether the presentation at `url` is live, as its manifest says: downloads the manifest, within the limits of an
/// open.
bool IsLivePresentation(std::u16string_view url, const XMLNodePtr& options, const AbortFlag& abort);

/// Plays one Period: at most one Representation each of video, audio and TTML text, in that order. The manifest is
/// never fetched again, so a live presentation ends at the first segment that does not exist yet.
class MContextDASH final : public MContextBase {
 public:
  /// With an empty text, `Open` downloads the manifest.
  static ComPtr<MContextDASH> Create(DashManifest manifest = {});

  explicit MContextDASH(DashManifest manifest) : manifest_(std::move(manifest)) {}
  ~MContextDASH() override { Close(); }

  /// Every failure is -1.
  HRESULT Open(std::u16string_view url, const XMLNodePtr& options) override;
  /// Reads from the stream that is furthest behind. Downloads have time limits of their own, in place of `timeoutMs`.
  HRESULT ReadPacket(ComPtr<MPacket>& packet, uint32_t timeoutMs) override;
  /// A live presentation refuses.
  HRESULT Seek(Time time, uint32_t flags, bool exact) override;
  void Close() override;
  void SetAbort(bool on) override;
  /// A live presentation is a live source: its frames say so, and nothing positions it.
  uint32_t GetKind() const override { return kContextDash | (live_ ? kContextLive : 0); }

  /// How each stream is read.
  std::vector<dash::DemuxMode> GetModes() const;

 private:
  /// kErrDash without video and audio; E_OUTOFMEMORY where memory kept a stream from opening, which would leave the
  /// presentation without it.
  HRESULT OpenStreams(const dash::DashOptions& options);
  /// False where memory ran out.
  bool PublishFormatContext();
  /// Nothing when all have ended.
  std::optional<size_t> StreamFurthestBehind() const;
  void CloseStreams();

  dash::DownloadWaiter waiter_{*abort_};

  /// Held for the whole of an open, a read, a seek or a close; nothing below needs a lock of its own.
  mutable std::mutex lock_;
  DashManifest manifest_;
  dash::Presentation presentation_;
  std::vector<std::unique_ptr<dash::DASHStream>> streams_;
  /// Whether the presentation open is live; read without the lock.
  std::atomic<bool> live_ = false;
};

}  // namespace drevo
