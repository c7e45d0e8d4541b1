/*
 * Turns the text of an SCC file into a map from time to byte pairs, and hands out the bursts in
 * order as their time passes. Load fills a map of its own and exchanges it under the lock,
 * together with the rate and a zero origin. SetStartTimecode needs that rate and the first entry,
 * so it has to follow Load. Times are stored as the file labels them; the origin is applied only
 * when a burst is asked for.
 */
#include "captions/files/scc_file.h"

#include <cmath>

#include "captions/files/caption_lines.h"
#include "core/time/seconds.h"
#include "platform/os/file.h"
#include "platform/text/ascii.h"

namespace drevo {
namespace {

constexpr std::string_view kHeader = "Scenarist_SCC V1.0";
/// A burst that began this long before a seek's target is still sent, so that its caption shows.
constexpr Time kRewindReach = kSecond / 2;

/// A word is a run of hexadecimal digits, of which the last four count.
void AppendWords(std::string_view text, std::vector<uint8_t>& pairs) {
  const auto atDigit = [&] { return !text.empty() && HexDigitValue(text.front()) >= 0; };
  while (!text.empty()) {
    // Dropping the '0' leaves the 'x', which is skipped below as no digit. Otherwise the '0' would
    // become a word of its own and add a pair of zero bytes.
    if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(1);
    if (!atDigit()) {
      text.remove_prefix(1);
      continue;
    }
    uint32_t word = 0;
    // Older digits are shifted out or cut off by the casts: "19420" gives 94 20, and "94" gives 00
    // 94.
    for (; atDigit(); text.remove_prefix(1)) word = word << 4 | HexDigitValue(text.front());
    pairs.push_back(static_cast<uint8_t>(word >> 8));
    pairs.push_back(static_cast<uint8_t>(word));
  }
}

}  // namespace

Time TimecodeRecordTo100ns(const TimecodeRecord& timecode, double rate, DropMode drop) {
  constexpr double kHighestUnpairedRate = 45;
  constexpr double kDropFrameRate = 30;
  if (!IsValidTimecode(timecode)) return -1;

  // Labels count whole numbers: 29.97 becomes 30, and 59.94 becomes 60, which is then halved to 30
  // labels of two pictures.
  double labelRate = std::round(rate);
  const bool paired = labelRate > kHighestUnpairedRate;
  if (paired) labelRate = std::floor(labelRate / 2);
  if (!(labelRate > 0)) labelRate = timecode.flags & kTimecodeRate25 ? 25 : timecode.flags & kTimecodeRate24 ? 24 : 30;

  const bool dropping = drop == DropMode::kAuto ? timecode.flags & kTimecodeDropFrame : drop == DropMode::kOn;
  // At 30 labels a second, 30 dropping pictures last 1.001 seconds; without dropping they last
  // exactly one.
  const double second = dropping && labelRate == kDropFrameRate ? kSecond * 1.001 : kSecond;
  const int picturesPerLabel = paired || (timecode.flags & (kTimecodeFirstField | kTimecodeSecondField)) ? 2 : 1;
  return RoundToTime(TimecodeToFrames(timecode, rate, drop) * second / (labelRate * picturesPerLabel));
}

HRESULT SccStore::LoadSccFile(std::u16string_view path, double rate) {
  std::vector<uint8_t> file;
  const HRESULT result = ReadWholeFile(path, file);
  return Failed(result) ? result : Load(file, rate);
}

HRESULT SccStore::Load(std::span<const uint8_t> file, double rate) {
  std::string_view text = TextOf(file);
  // A file that holds nothing but the header is refused as well.
  if (!text.starts_with(kHeader) || text.size() == kHeader.size()) return E_INVALIDARG;
  text.remove_prefix(kHeader.size());

  std::map<Time, std::vector<uint8_t>> entries;
  while (std::optional<std::string_view> line = TakeCaptionLine(text)) {
    const std::optional<TimecodeRecord> timecode = TakeCaptionTimecode(*line);
    // Lines with the same time are joined into one burst, in the order of the file.
    if (timecode) AppendWords(*line, entries[TimecodeRecordTo100ns(*timecode, rate)]);
  }

  const WriteGuard lock(entries_);
  entries_.items = std::move(entries);
  entries_.cursor = entries_.items.begin();
  // Kept so that SetStartTimecode converts the source's label at the same rate as the entries.
  rate_ = rate;
  origin_ = 0;
  return entries_.items.empty() ? kErrNothingOpen : S_OK;
}

bool SccStore::HasEntries() const {
  const ReadGuard lock(entries_);
  return !entries_.items.empty();
}

void SccStore::SetStartTimecode(const TimecodeRecord& start) {
  const WriteGuard lock(entries_);
  // An invalid label gives -1, which IsLabelledFrom rejects, so the origin becomes 0.
  const Time origin = TimecodeRecordTo100ns(start, rate_);
  origin_ = !entries_.items.empty() && IsLabelledFrom(origin, entries_.items.begin()->first) ? origin : 0;
}

std::optional<SccStore::Entry> SccStore::GetDueSccEntry(bool rewind, Time time) {
  const WriteGuard lock(entries_);
  time += origin_;
  // A seek to 10 s resumes at the first burst at or after 9.5 s.
  if (rewind) entries_.cursor = entries_.items.lower_bound(time - kRewindReach);
  // A burst at exactly this time has to wait for a later call. Each call yields one burst at most,
  // so overdue ones come out one by one.
  if (entries_.cursor == entries_.items.end() || entries_.cursor->first >= time) return std::nullopt;
  const auto& [key, pairs] = *entries_.cursor++;
  return Entry{key - origin_, pairs};
}

}  // namespace drevo
