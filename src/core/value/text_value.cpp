/*
 * Keeps the text and the typed side of a `CTextValue` in step. Storing text drops the typed value,
 * storing a typed value marks the text stale, and `FormatText` and `ParseAs` rebuild the side that
 * a read asks for. `Render` is chosen by `std::visit` from the alternative held, `Parse` by the
 * `ValueType` wanted.
 */
#include "core/value/text_value.h"

#include "platform/text/format.h"
#include "platform/text/utf.h"

namespace drevo {
namespace {

std::u16string Render(std::monostate) { return {}; }
std::u16string Render(bool value) { return value ? u"true" : u"false"; }
std::u16string Render(int32_t value) { return FormatWide("%d", value); }
std::u16string Render(uint32_t value) { return FormatWide("0x%08X", value); }
std::u16string Render(int64_t value) { return FormatWide("%" PRId64, value); }
std::u16string Render(uint64_t value) { return FormatWide("0x%016" PRIX64, value); }
std::u16string Render(Measure value) { return FormatMeasure(value); }
std::u16string Render(double value) { return FormatDoubleTrimmed(value); }
std::u16string Render(const GUID& value) { return FormatGuid(value); }
std::u16string Render(FourccValue value) { return FourccToName(value.code); }
std::u16string Render(Color value) { return FormatColor(value); }
std::u16string Render(const DateTime& value) { return FormatDateTime(value); }

CTextValue::Typed Parse(std::u16string_view text, ValueType type) {
  switch (type) {
    case ValueType::kText: break;
    case ValueType::kBool: return ParseBoolText(text);
    // The 64-bit reading is cut to its low 32 bits: "4294967297" gives 1, and "0xFFFFFFFF" gives
    // -1 here but 4294967295 as `kUInt`.
    case ValueType::kInt: return static_cast<int32_t>(ParseIntText(text));
    case ValueType::kUInt: return static_cast<uint32_t>(ParseIntText(text));
    case ValueType::kInt64: return ParseIntText(text);
    case ValueType::kUInt64: return ParseUIntText(text);
    case ValueType::kMeasure: return ParseMeasure(text);
    case ValueType::kDouble: return ParseDoubleText(text);
    case ValueType::kGuid: return ParseGuidText(text);
    case ValueType::kFourcc: return FourccValue{ParsePixelFormatName(text)};
    case ValueType::kColor: return ParseColor(text);
    case ValueType::kDateTime: return ParseDateTime(text);
  }
  return {};
}

}  // namespace

void CTextValue::SetText(std::u16string_view text) {
  text_ = text;
  typed_ = std::monostate();
  textValid_ = true;
}

void CTextValue::SetText(std::string_view utf8) { SetText(ToUtf16(utf8)); }

// A held `int64_t` is taken directly only while the text is stale. Once there is text, the held
// number may be a saturated reading of it, so the text is read again as unsigned.
int64_t CTextValue::GetInt64() {
  // The way through the text would give the same bits.
  if (Type() == ValueType::kInt64 && !textValid_) return Get<int64_t>();
  return static_cast<int64_t>(Get<uint64_t>());
}

void CTextValue::FormatText() {
  // After text has been read as a type, this replaces it: "yes" read as a boolean becomes "true".
  if (Type() != ValueType::kText) text_ = std::visit([](const auto& value) { return Render(value); }, typed_);
  textValid_ = true;
}

void CTextValue::ParseAs(ValueType type) {
  // Rendering has to come first, since it needs the typed value that the next line overwrites.
  const std::u16string& text = GetText();
  if (type != Type()) typed_ = Parse(text, type);
}

}  // namespace drevo
