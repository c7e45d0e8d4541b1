// Another reader object as the source of a reader: the sink reader, or the hosting platform's for "sbe" files.
#pragma once

#include "drevo/reader.h"
#include "objects/reader/reader_source.h"

namespace drevo {

inline constexpr GUID CLSID_SbeReader = MakeGuid("40CD2744-06D8-4D57-ACD9-E1D523660AD4");

/// Passes every call on to a reader.
class InnerSource final : public ReaderSource {
 public:
  explicit InnerSource(ComPtr<ISxReader> reader) : reader_(std::move(reader)) {}

  HRESULT Open(const char16_t* name) { return reader_->Open(name, nullptr); }
  /// The platform's reader opens a pattern of recordings, which it knows, as nothing. S_OK when the file is still being
  /// recorded; any other success when it is not.
  HRESULT OpenSbe(const char16_t* name, const char16_t* options);
  HRESULT GetFrame(const FrameQuery& query, ComPtr<IPlatformFrame>& frame) override;
  HRESULT GetFormat(FormatDescriptor& format) override { return reader_->GetFormat(&format); }
  HRESULT GetDuration(double& seconds) override { return reader_->GetDuration(&seconds); }
  HRESULT GetFileName(std::u16string& name) override;
  HRESULT BreakWait() override { return reader_->BreakWait(); }
  void Close() override { reader_->Close(); }
  ComPtr<IUnknown> GetPropsTarget() override { return reader_; }

 private:
  const ComPtr<ISxReader> reader_;
};

/// A sink reader that shares `options`, not yet open: its Open connects to the sender that a URL names.
ComPtr<InnerSource> MakeSinkSource(XMLNodePtr options);

/// The platform's reader of "sbe" files, not yet open; a failure where the platform has none.
HRESULT MakeSbeSource(ComPtr<InnerSource>& source);

}  // namespace drevo
