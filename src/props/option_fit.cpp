#include "props/option_fit.h"

#include <cmath>
#include <optional>

#include "core/text/strings.h"
#include "platform/text/case.h"
#include "platform/text/number.h"
#include "props/attribute_text.h"
#include "props/path.h"
#include "props/props.h"
#include "props/schema.h"

namespace drevo {
namespace {

using Text = std::u16string_view;

/// What the readers of a bool take besides numbers: true for the first five (and numbers above 0), false otherwise.
constexpr Text kBoolWords[] = {u"true", u"yes", u"only", u"on", u"y", u"false", u"no", u"off", u"n"};

struct Range {
  std::optional<double> min, max;
  bool Holds(double number) const { return (!min || number >= *min) && (!max || number <= *max); }
};

Text Trimmed(Text text) {
  constexpr Text kBlanks = u" \t\r\n";
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == Text::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

/// A whole text that is a number: decimal, or an integer with "0x" before it. A reader of an integer takes a decimal
/// number too, and "true" as 1.
std::optional<double> ReadNumber(Text text) {
  text = Trimmed(text);
  if (text.empty()) return std::nullopt;
  if (EqualsNoCase(text, u"true")) return 1;
  if (EqualsNoCase(text, u"false")) return 0;
  if (const auto integer = ScanInt64(text, kAutoBase); integer.length == text.size()) return double(integer.value);
  const auto [number, length] = ScanDouble(text);
  if (length != text.size() || !std::isfinite(number)) return std::nullopt;
  return number;
}

bool IsWhole(double number) { return number == std::floor(number); }

bool IsIntegerType(Text type) {
  return type == option_type::kInt || type == option_type::kUnsigned || type == option_type::kMilliseconds ||
         type == option_type::kFrames || type == option_type::kIntegers;
}

bool FitsNumber(Text text, Text type, const Range& range) {
  const std::optional<double> number = ReadNumber(text);
  return number && (!IsIntegerType(type) || IsWhole(*number)) && range.Holds(*number);
}

bool FitsList(Text text, Text type, const Range& range) {
  const std::vector<std::u16string> items = SplitTokensToArray(text);
  if (items.empty()) return false;
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].empty() && i == 0) continue;  // The blanks before the first.
    if (!FitsNumber(items[i], type, range)) return false;
  }
  return true;
}

/// Two whole numbers with one character between them, such as "16:9"; the readers take any such character.
bool FitsRatio(Text text) {
  text = Trimmed(text);
  const size_t split = text.find_first_not_of(u"0123456789");
  if (split == 0 || split == Text::npos) return split == Text::npos;
  const Text second = text.substr(split + 1);
  return !second.empty() && second.find_first_not_of(u"0123456789") == Text::npos;
}

std::optional<double> Bound(const XMLNodePtr& declaration, Text name) {
  const auto text = TryGet<std::u16string>(declaration, name);
  return text ? ReadNumber(*text) : std::nullopt;
}

bool IsNamedValue(const XMLNodePtr& declaration, Text value) {
  const std::u16string listed = Get<std::u16string>(declaration, u"values");
  for (const std::u16string& name : SplitByCharToArray(listed, u'|')) {
    if (!name.empty() && EqualsNoCase(name, Trimmed(value))) return true;
  }
  for (const XMLNodePtr& child : declaration->GetVisibleChildren()) {
    if (EqualsNoCase(child->GetName(), Trimmed(value))) return true;
  }
  return false;
}

}  // namespace

bool FitsDeclaration(const XMLNodePtr& declaration, Text value) {
  if (!declaration || Trimmed(value).empty()) return true;
  const std::u16string type = Get<std::u16string>(declaration, u"type");
  if (type == option_type::kChoice) return IsNamedValue(declaration, value);
  if (IsNamedValue(declaration, value)) return true;
  const Range range = {Bound(declaration, u"min"), Bound(declaration, u"max")};
  if (type == option_type::kBool) return IsNameInList(kBoolWords, Trimmed(value)) || ReadNumber(value).has_value();
  if (type == option_type::kIntegers || type == option_type::kNumbers) return FitsList(value, type, range);
  if (type == option_type::kRatio) return FitsRatio(value);
  if (type == option_type::kInt || type == option_type::kUnsigned || type == option_type::kMilliseconds ||
      type == option_type::kFrames || type == option_type::kDouble || type == option_type::kSeconds) {
    return FitsNumber(value, type, range);
  }
  return true;
}

bool FitsOption(const XMLNodePtr& node, Text name, Text value) {
  if (name.find(kPathSeparator) != Text::npos) return true;
  return FitsDeclaration(GetAttributeInfoNode(node, name).node, value);
}

bool FitsOptionsText(const XMLNodePtr& node, Text text) {
  while (const std::optional<AttributePair> pair = TakeAttributePair(text)) {
    if (!FitsOption(node, pair->name, pair->value)) return false;
  }
  return true;
}

}  // namespace drevo
