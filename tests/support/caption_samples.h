// Caption data written out by hand, and the files that carry it.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>

#include "drevo/platform.h"
#include "support/scratch.h"

namespace drevo::test {

/// Bytes from hexadecimal digits; blanks are ignored.
Bytes FromHex(std::string_view digits);
/// In upper case, without blanks.
std::string ToHex(std::span<const uint8_t> bytes);

/// A frame's named data; empty when it has none of that name.
Bytes NamedDataOf(IPlatformFrame& frame, const char16_t* name);

/// A/53 user data, from "GA94" on, that holds these triplets.
Bytes A53With(const Bytes& triplets);
/// A CDP that holds these triplets.
Bytes CdpWith(const Bytes& triplets);

/// The time code of a frame in the first minute.
std::string LabelOf(int frame, int rate, std::string_view hoursAndMinutes = "00:00");
std::string SccLine(const std::string& label, std::span<const uint8_t> pairs);
inline const std::string kSccHeader = "Scenarist_SCC V1.0\n\n";
std::string MccLine(const std::string& label, const Bytes& cdp);
std::string MccHeader(const std::string& rate);

/// The text that `ffmpeg` shows for an SCC file: rows joined by '\n', captions by '|'.
std::string DecodeSccWithFfmpeg(const std::string& scc);

struct AncItem {
  std::string name;
  std::string payload;
  bool isText = false;
};

/// Builds an ancillary-data file.
struct AncFile {
  AncFile() { Word(kMagic); }
  AncFile& Record(Time start, Time end, std::initializer_list<AncItem> items, uint32_t marker = kMagic);
  AncFile& Word(uint32_t word);

  static constexpr uint32_t kMagic = 0x77BB0000;
  Bytes bytes;
};

/// Every start of `valid`, each in a heap block of exactly its size.
void ForEachTruncation(std::span<const uint8_t> valid, const std::function<void(std::span<const uint8_t>)>& parse);

}  // namespace drevo::test
