/*
 * Looks a result code up in one switch and builds text from it: hexadecimal first, then a
 * description if the code is listed, and for failures a trace line around that text.
 */
#include "decoders/dxva/result_text.h"

#include "platform/text/format.h"

namespace drevo {
namespace {

const char* DescriptionOf(HRESULT code) {
  switch (code) {
    case E_PENDING: return "The adapter is busy";
    case E_NOTIMPL: return "Not implemented";
    case E_FAIL: return "Unspecified error";
    case E_UNEXPECTED: return "Unexpected data or state";
    case E_OUTOFMEMORY: return "Out of memory";
    case E_INVALIDARG: return "Invalid argument";
    case kErrUnsupportedFormat: return "Unsupported format";
    default: return nullptr;
  }
}

}  // namespace

std::string FormatHResultText(HRESULT code) {
  std::string text = Format("HRESULT: 0x%08x", static_cast<uint32_t>(code));
  if (const char* description = DescriptionOf(code)) text += Format(" Description: \"%s\"", description);
  return text;
}

std::string TraceHResult(HRESULT code, std::source_location where) {
  if (Succeeded(code)) return {};
  const std::string text = FormatHResultText(code);
  // Text with a description goes out inside INFO: "...", while an unlisted code stays bare, so its
  // line starts with ->HRESULT: and the eight hexadecimal digits.
  const std::string what = DescriptionOf(code) ? "INFO: \"" + text + "\"" : text;
  return Format("->%s FUNCTION: \"%s\" LINE: %u\n", what.c_str(), where.function_name(), where.line());
}

}  // namespace drevo
