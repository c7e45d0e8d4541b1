// The reader object: opens a source and serves its frames in the format that the host asks for.
#pragma once

#include <functional>
#include <mutex>

#include "core/open_breaks.h"
#include "objects/reader/frame_pipeline.h"
#include "objects/reader/network_connector.h"
#include "objects/reader/senders.h"
#include "objects/reader/source_impl.h"
#include "objects/remote/running_objects.h"

namespace drevo {

enum class ReaderKind {
  kStandalone,
  kInternal,    ///< Plays or fetches stills for the file object, always in this process.
  kAggregated,  ///< The file object's ISxReader.
};

/// It has one current source, which is replaced only once its successor is open. No call holds a lock while it is in
/// the source, so none waits for another: a call that fails because its source was replaced asks the successor.
class CCoSxReader final : public ISxSourceImplAsync<IMSenderInfoImpl> {
 public:
  /// The reader works with `sharedOptions`, the tree of its creator; without one, with a tree of its own. Its
  /// BreakWait also calls `alsoBreaks`, which may be empty: the file object's own open.
  explicit CCoSxReader(XMLNodePtr sharedOptions, ReaderKind kind = ReaderKind::kStandalone,
                       std::function<void()> alsoBreaks = {});

  HRESULT Open(const char16_t* name, const char16_t* options) override;
  HRESULT GetFormat(FormatDescriptor* format) override;
  HRESULT GetDuration(double* seconds) override;
  HRESULT GetFileName(BSTR* name) override;
  HRESULT BreakWait() override;
  HRESULT Close() override;

  /// Publishes the reader for other processes under a sender's name, or revokes that, as Close does too.
  HRESULT RegisterForExternalAccess(bool publish);

 private:
  void FinalRelease() override { Close(); }
  HRESULT SourceFrameGet(FrameQuery query, ComPtr<IPlatformFrame>& frame) override;
  ComPtr<IUnknown> GetPropsTarget() override;
  ComPtr<IMProps2> GetServerProps(std::u16string_view name) override;
  HRESULT OnPropertyChanged(std::u16string_view name, std::u16string_view value) override;

  bool IsExternalProcessWanted() const;
  HRESULT OpenInServer(std::u16string_view name, std::u16string_view options, OpenBreaks::Ticket breaksBefore);
  void ReleaseServer();
  /// With the count of the host's breaks at the start of its Open: one that came before the source to open could be
  /// reached ends that open before it begins.
  HRESULT OpenSource(const char16_t* name, const char16_t* options, OpenBreaks::Ticket breaksBefore,
                     ComPtr<ReaderSource>& source);
  /// Opens `source` where BreakWait and Close reach it.
  template <class Opening>
  HRESULT OpenWhereBreaksReach(const ComPtr<ReaderSource>& source, OpenBreaks::Ticket breaksBefore, Opening open);
  /// What BreakWait and Close do to the calls under way; the open of a source in the server closes the source before.
  HRESULT BreakCalls();
  void CloseSource();
  /// Starts to connect; E_ABORT where a break came since the host's Open began.
  HRESULT OpenInBackground(std::u16string_view url, OpenBreaks::Ticket breaksBefore);
  /// Opens the engine's source again where it stands, for options that count only at an open.
  HRESULT Reload(const ComPtr<ReaderSource>& engine);
  /// Starts to connect again, unless the engine has been replaced or that is under way.
  bool Reconnect(const ComPtr<ReaderSource>& engine);
  /// Makes `source` the current one and closes the one before.
  void Adopt(ComPtr<ReaderSource> source);

  /// The result of `ask` for the current source; `withoutSource` when there is none.
  template <class Ask>
  HRESULT AskSource(HRESULT withoutSource, Ask ask);
  HRESULT GetEngineFrame(const FrameQuery& query, ComPtr<IPlatformFrame>& frame);
  int32_t ToSourceIndex(const FrameQuery& query);

  const ReaderKind kind_;
  const std::function<void()> alsoBreaks_;
  /// Held to replace the source and to start or stop the connector, never while a source opens. The connector delivers
  /// without it, because whoever else replaces the source stops the connector first.
  std::mutex changeMutex_;
  CSRWComPtr<ReaderSource> source_;
  CSRWComPtr<ReaderSource> opening_;  ///< The source that an Open is opening, which BreakWait and Close reach.
  OpenBreaks breaks_;                 ///< The host's calls of BreakWait and Close.
  RunningObject externalAccess_;      ///< Guarded by `changeMutex_`.
  FramePipeline pipeline_{FramePipeline::PostProcessing::kPictureAndSound};
  NetworkConnector connector_{[this](ComPtr<ReaderSource> source) { Adopt(std::move(source)); }};
};

}  // namespace drevo
