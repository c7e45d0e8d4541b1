/*
 * Passes a reader source's calls on to another ISxReader and makes the two kinds of such sources;
 * neither maker opens its reader, so the caller must do that next.
 */
#include "objects/reader/inner_source.h"

#include "objects/reader/sink_reader.h"
#include "platform/com/class_table.h"
#include "platform/text/utf.h"

namespace drevo {

HRESULT InnerSource::GetFrame(const FrameQuery& query, ComPtr<IPlatformFrame>& frame) {
  ComPtr<IUnknown> object;
  const HRESULT result =
      query.IsByIndex()
          ? reader_->GetFrameAtIndexAs(query.format, query.index, query.wait, object.Put(), query.hintsText)
          : reader_->GetFrameAtTimeAs(query.format, query.seconds, query.wait, object.Put(), query.hintsText);
  frame = object.As<IPlatformFrame>();
  // An object that is no frame is an error, while a missing object keeps the reader's own result.
  return object && !frame ? E_NOINTERFACE : result;
}

HRESULT InnerSource::GetFileName(std::u16string& name) {
  Bstr text;
  const HRESULT result = reader_->GetFileName(text.Put());
  name = text.View();
  return result;
}

ComPtr<InnerSource> MakeSinkSource(XMLNodePtr options) {
  return MakeCounted<InnerSource>(MakeComObject<CCoSxSinkReader>(std::move(options)));
}

HRESULT InnerSource::OpenSbe(const char16_t* name, const char16_t* options) {
  // A name such as "a*.sbe" goes on as null, with the options unchanged.
  const bool isPattern = ViewOf(name).find(u'*') != std::u16string_view::npos;
  return reader_->Open(isPattern ? nullptr : name, options);
}

HRESULT MakeSbeSource(ComPtr<InnerSource>& source) {
  ComPtr<ISxReader> reader;
  const HRESULT result = CreateInstance(CLSID_SbeReader, reader);
  // On failure `source` keeps what it held.
  if (Succeeded(result)) source = MakeCounted<InnerSource>(std::move(reader));
  return result;
}

}  // namespace drevo
