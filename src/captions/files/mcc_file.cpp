/*
 * Parses the text of an MCC file into a map from frame number to packet bytes, and hands the
 * entries out in order through a cursor. Load builds the whole map before it takes the lock, so
 * other threads wait only for the exchange. It also resets the origin, so SetStartTimecode has to
 * come after it. GetEntryByFrame moves the shared cursor and therefore takes the write lock.
 */
#include "captions/files/mcc_file.h"

#include <algorithm>

#include "captions/files/caption_lines.h"
#include "platform/os/file.h"
#include "platform/text/case.h"
#include "platform/text/number.h"

namespace drevo {
namespace {

using namespace std::string_view_literals;

constexpr size_t kShortestPacket = 3;
constexpr double kHighestUnpairedRate = 45;

/// What the letters from 'P' on stand for. Those from 'G' up to them are one to nine padding triplets.
constexpr std::string_view kLetters[] = {"\xFB\x80\x80", "\xFC\x80\x80", "\xFD\x80\x80",
                                         "\x96\x69",     "\x61\x01",     "\xE1\0\0\0"sv};
// The sv suffix keeps the zero bytes; from a plain literal the view would end at the first of
// them.
constexpr std::string_view kPaddingTriplet = "\xFA\0\0"sv;

int UpperHexValue(char c) { return IsAsciiLower(c) ? -1 : HexDigitValue(c); }

void SkipAll(std::string_view& text, std::string_view characters) {
  // When no other character follows, the search gives npos, and the minimum empties the text.
  text.remove_prefix(std::min(text.find_first_not_of(characters), text.size()));
}

/// Takes what may stand between a time code and its payload, ".1" for the field and ",9" for the line of the picture,
/// and answers the field.
std::optional<int> TakeFieldAndLine(std::string_view& line) {
  std::optional<int> field;
  if (line.size() >= 2 && line[0] == '.' && IsAsciiDigit(line[1])) {
    field = line[1] - '0';
    line.remove_prefix(2);
  }
  // The blank after the line number ends this run; payload digits that followed directly would be
  // swallowed too.
  if (line.starts_with(',')) SkipAll(line, ",0123456789");
  SkipAll(line, " \t");
  return field;
}

/// At 50 and 60 a file counts every picture, or names the field; our labels always name a pair.
void PairLabel(TimecodeRecord& label, std::optional<int> field) {
  // Parity is read before the halving loses it: without a field, frame 31 becomes 15 with the
  // second-field flag.
  if (field ? *field : label.frames % 2) label.flags |= kTimecodeSecondField;
  if (!field) label.frames /= 2;
}

}  // namespace

std::vector<uint8_t> MCCReader::DecodePayload(std::string_view text) {
  std::vector<uint8_t> bytes;
  const auto append = [&](std::string_view more) { bytes.insert(bytes.end(), more.begin(), more.end()); };
  for (size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (c >= 'G' && c < 'P') {
      // 'G' appends one triplet, 'I' three, which is nine bytes.
      for (char letter = 'G'; letter <= c; ++letter) append(kPaddingTriplet);
    } else if (c >= 'P' && c <= 'U') {
      append(kLetters[c - 'P']);
    } else {
      bytes.push_back(static_cast<uint8_t>(std::max(UpperHexValue(c), 0) << 4));
      // 'Z' is a whole zero byte, so it takes no second digit: "Z61" gives 00 61. A lone digit at
      // the end is the high half: "6" gives 60.
      if (c != 'Z' && at + 1 < text.size() && UpperHexValue(text[at + 1]) >= 0)
        bytes.back() |= UpperHexValue(text[++at]);
    }
  }
  return bytes;
}

// Works on its own copy of the view, so Load still reads from the top. The first rate line wins:
// "30DF" gives 30 / 1.001 with drop-frame counting, "25" gives 25 without. With no such line the
// rate is 0.
MCCReader::Counting MCCReader::ReadCounting(std::string_view text) {
  constexpr std::string_view kName = "Time Code Rate=";
  while (const std::optional<std::string_view> line = TakeCaptionLine(text)) {
    if (!StartsWithNoCase(*line, kName)) continue;
    const std::string_view value = line->substr(kName.size());
    const double rate = ScanDouble(value).value;
    // The minimum is needed because substr throws when it starts past the end.
    return StartsWithNoCase(value.substr(std::min<size_t>(2, value.size())), "DF")
               ? Counting{rate / 1.001, DropMode::kOn}
               : Counting{rate, DropMode::kOff};
  }
  return {};
}

HRESULT MCCReader::LoadMCC(std::u16string_view path) {
  std::vector<uint8_t> file;
  const HRESULT result = ReadWholeFile(path, file);
  return Failed(result) ? result : Load(file);
}

HRESULT MCCReader::Load(std::span<const uint8_t> file) {
  std::string_view text = TextOf(file);
  if (!text.starts_with("File Format=MacCaption_MCC V1.0") && !text.starts_with("File Format=MacCaption_MCC V2.0")) {
    return E_INVALIDARG;
  }

  const Counting counting = ReadCounting(text);
  std::map<int64_t, std::vector<uint8_t>> entries;
  while (std::optional<std::string_view> line = TakeCaptionLine(text)) {
    std::optional<TimecodeRecord> label = TakeCaptionTimecode(*line);
    if (!label) continue;
    const std::optional<int> field = TakeFieldAndLine(*line);
    if (counting.rate > kHighestUnpairedRate) PairLabel(*label, field);
    std::vector<uint8_t>& packet = entries[TimecodeToFrames(*label, counting.rate, counting.drop)];
    if (packet.empty()) packet = DecodePayload(*line);
    // Emptied, so that a later line of the same frame can still fill it; the key stays in the map
    // even if none does.
    if (packet.size() < kShortestPacket) packet.clear();
  }

  const WriteGuard lock(entries_);
  entries_.items = std::move(entries);
  // The old cursor pointed into the replaced map.
  entries_.cursor = entries_.items.begin();
  counting_ = counting;
  origin_ = 0;
  return entries_.items.empty() ? kErrNothingOpen : S_OK;
}

bool MCCReader::HasEntries() const {
  const ReadGuard lock(entries_);
  return !entries_.items.empty();
}

void MCCReader::SetStartTimecode(const TimecodeRecord& start) {
  const WriteGuard lock(entries_);
  const TimecodeRecord label{start.hours, start.minutes, start.seconds, start.frames, start.flags & kTimecodeDropFrame};
  const int64_t origin = TimecodeToFrames(label, counting_.rate, counting_.drop);
  // With a source at frame 108000, a first entry at 107990 makes that the origin; a first entry at
  // 0 leaves it at 0.
  origin_ = !entries_.items.empty() && IsLabelledFrom(origin, entries_.items.begin()->first) ? origin : 0;
}

std::vector<uint8_t> MCCReader::GetEntryByFrame(bool rewind, int64_t frame, int tolerance) {
  const WriteGuard lock(entries_);
  const int64_t wanted = frame + origin_;
  // With a reach of 16 and frame 100 wanted, entries 85 to 115 qualify. A tolerance of 0 still
  // allows an exact match.
  const int64_t reach = std::max(tolerance, 1);
  auto& cursor = entries_.cursor;
  if (rewind) cursor = entries_.items.lower_bound(wanted);
  while (cursor != entries_.items.end() && cursor->first <= wanted - reach) ++cursor;
  // An entry too far ahead stays under the cursor for a later call. A negative frame has no upper
  // limit.
  if (cursor == entries_.items.end() || (frame >= 0 && cursor->first >= wanted + reach)) return {};
  return cursor++->second;
}

}  // namespace drevo
