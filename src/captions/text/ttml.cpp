/*
 * Parses a TTML document and passes its timed paragraphs to a caption writer.
 * ConvertTtmlToCaptions walks from the body down to the paragraphs, reads their timing from
 * attributes and joins their text. Time texts are split into decimal numbers, scaled by a unit and
 * summed with overflow checks. A failure in any of these steps yields no time, and a paragraph
 * without timing is skipped while the rest go on.
 */
#include "captions/text/ttml.h"

#include <algorithm>

#include "core/text/strings.h"
#include "platform/text/ascii.h"
#include "platform/text/utf.h"
#include "props/props.h"
#include "props/xml/reader.h"

namespace drevo {
namespace {

/// `span` / `parts` of 100 ns: a frame is no whole number of them.
struct Unit {
  // Kept as a fraction so that the division comes last: 15 frames are 15 * 10,000,000 / 30 =
  // 5,000,000, while a frame rounded to 333,333 would give 4,999,995.
  Time span;
  int64_t parts = 1;
};
constexpr Unit kHour{3600 * kSecond};
constexpr Unit kMinute{60 * kSecond};
constexpr Unit kWholeSecond{kSecond};
constexpr Unit kFrame{kSecond, 30};

constexpr std::pair<std::u16string_view, Unit> kMetrics[] = {
    {u"h", kHour}, {u"m", kMinute}, {u"s", kWholeSecond}, {u"ms", {kMillisecond}}, {u"f", kFrame}, {u"t", kFrame}};

/// Fractions count in seven digits; any more are ignored.
constexpr int64_t kFractionScale = 10'000'000;

// `fraction` is in ten-millionths: "1.5" gives 1 and 5,000,000.
struct Decimal {
  int64_t whole = 0;
  int64_t fraction = 0;
};

/// Takes a number from the front of `text`. Nothing without a digit before the point or after it.
std::optional<Decimal> TakeDecimal(std::u16string_view& text) {
  const auto atDigit = [&] { return !text.empty() && IsAsciiDigit(text.front()); };
  if (!atDigit()) return std::nullopt;
  Decimal number;
  for (; atDigit(); text.remove_prefix(1)) {
    // Leaves room for one more digit, so the next line cannot overflow.
    if (number.whole >= INT64_MAX / 10) return std::nullopt;
    number.whole = number.whole * 10 + (text.front() - '0');
  }
  if (!text.starts_with('.')) return number;
  text.remove_prefix(1);
  if (!atDigit()) return std::nullopt;
  // After seven digits `weight` is 0, so further ones are taken but add nothing.
  for (int64_t weight = kFractionScale / 10; atDigit(); text.remove_prefix(1), weight /= 10) {
    number.fraction += (text.front() - '0') * weight;
  }
  return number;
}

/// Adds `count` units to `total`; false when the sum does not fit.
bool Accumulate(Time& total, Decimal count, Unit unit) {
  Time whole = 0;
  // The product with the fraction needs no check: less than 10^7 times an hour of 3.6 * 10^10
  // stays below 2^63. On failure `total` may already have changed, so callers discard it.
  return !__builtin_mul_overflow(count.whole, unit.span, &whole) &&
         !__builtin_add_overflow(total, whole / unit.parts, &total) &&
         !__builtin_add_overflow(total, count.fraction * unit.span / (kFractionScale * unit.parts), &total);
}

std::optional<Time> ParseClockTime(std::u16string_view text) {
  // Limits are exclusive: 60 seconds pass, as in a leap second, but 60 minutes do not. The frames
  // may be left out. "00:00:01:15" is 10,000,000 + 5,000,000.
  constexpr struct {
    Unit unit;
    int64_t limit;
  } kFields[] = {{kHour, INT64_MAX}, {kMinute, 60}, {kWholeSecond, 61}, {kFrame, INT64_MAX}};
  constexpr size_t kFewestFields = 3;

  Time total = 0;
  for (size_t field = 1; const auto& [unit, limit] : kFields) {
    std::optional<Decimal> count = TakeDecimal(text);
    const size_t colon = text.find(':');
    // A fraction counts only in the last field.
    if (count && colon != text.npos) count->fraction = 0;
    if (!count || count->whole >= limit || !Accumulate(total, *count, unit)) return std::nullopt;
    if (colon == text.npos) return field < kFewestFields ? std::nullopt : std::optional(total);
    text.remove_prefix(colon + 1);
    ++field;
  }
  return total;
}

std::u16string_view WithoutBlanks(std::u16string_view text) {
  while (!text.empty() && IsAsciiBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsAsciiBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<Time> ParseOffsetTime(std::u16string_view text) {
  // Must come first, as it leaves just the metric in `text`. "45f" is 45 * 10,000,000 / 30 =
  // 15,000,000; a bare number counts units of 100 ns.
  const std::optional<Decimal> count = TakeDecimal(text);
  const auto* metric = std::ranges::find(kMetrics, WithoutBlanks(text), [](const auto& row) { return row.first; });
  Time total = 0;
  if (!count || !Accumulate(total, *count, metric == std::end(kMetrics) ? Unit{1} : metric->second))
    return std::nullopt;
  return total;
}

struct Timing {
  Time begin = 0;
  Time end = 0;
};

// A readable "end" wins over "dur", which counts from "begin". With neither, the end equals the
// beginning and there is no timing. A missing attribute reads as an empty text, which is no time.
std::optional<Timing> GetTtmlTiming(const XMLNodePtr& element) {
  const auto read = [&](std::u16string_view name) { return ParseTtmlTime(Get(element, name, u"")); };
  const std::optional<Time> begin = read(u"begin");
  if (!begin) return std::nullopt;
  Timing timing{*begin};
  if (const std::optional<Time> end = read(u"end")) {
    timing.end = *end;
  } else if (__builtin_add_overflow(*begin, read(u"dur").value_or(0), &timing.end)) {
    return std::nullopt;
  }
  return timing.begin < timing.end ? std::optional(timing) : std::nullopt;
}

void WriteParagraph(const XMLNodePtr& paragraph, MCaption608Writer& writer) {
  const std::optional<Timing> timing = GetTtmlTiming(paragraph);
  if (!timing) return;
  std::u16string text;
  for (const XMLNodePtr& child : paragraph->GetChildren()) {
    if (child->IsText()) text += child->GetText();
    // The writer starts a new row at a line feed.
    if (child->IsNamed(u"br")) text += '\n';
  }
  writer.AppendTimedText(timing->begin, timing->end, text);
}

/// Visits the paragraphs in and below `root` in the order of the document.
void ProcessTtmlElement(const XMLNodePtr& root, MCaption608Writer& writer) {
  constexpr std::u16string_view kContainers[] = {u"body", u"div", u"span"};
  // A list takes the place of recursion, so deep nesting uses no call stack. Children go in
  // backwards because the last entry is taken first.
  for (std::vector<XMLNodePtr> waiting = {root}; !waiting.empty();) {
    const XMLNodePtr element = std::move(waiting.back());
    waiting.pop_back();
    if (element->IsNamed(u"p")) {
      WriteParagraph(element, writer);
    } else if (IsNameInList(kContainers, element->GetName())) {
      const std::vector<XMLNodePtr> children = element->GetChildren();
      waiting.insert(waiting.end(), children.rbegin(), children.rend());
    }
  }
}

}  // namespace

HRESULT ConvertTtmlToCaptions(std::span<const uint8_t> document, MCaption608Writer& writer) {
  const XMLNodePtr root = CreateNode(u"TTML");
  const std::u16string text = ToUtf16Lossy({reinterpret_cast<const char*>(document.data()), document.size()});
  if (const HRESULT result = ParseXml(root, text); Failed(result)) return result;
  const XMLNodePtr body = root->IsNamed(u"tt") ? root->FindChild(u"body") : nullptr;
  if (!body) return E_FAIL;
  // Nothing is written before this point, so a failed call leaves the writer's block as it was. A
  // body without timed paragraphs still gives S_OK.
  ProcessTtmlElement(body, writer);
  return S_OK;
}

std::optional<Time> ParseTtmlTime(std::u16string_view text) {
  text = WithoutBlanks(text);
  return text.find(':') == text.npos ? ParseOffsetTime(text) : ParseClockTime(text);
}

}  // namespace drevo
