/*
 * Builds caption test input as raw bytes and as text lines, and turns FFmpeg's reading of SCC into
 * one string to compare. Hex text converts both ways and underlies the packet and line builders.
 * `AncFile` appends to one buffer and returns itself, so calls chain in file order.
 */
#include "support/caption_samples.h"

#include <cstdio>
#include <numeric>
#include <sstream>

#include "support/command.h"

namespace drevo::test {
namespace {

void Append(Bytes& bytes, std::span<const uint8_t> more) { bytes.insert(bytes.end(), more.begin(), more.end()); }

}  // namespace

Bytes FromHex(std::string_view digits) {
  std::string packed(digits);
  std::erase(packed, ' ');
  Bytes bytes;
  for (size_t at = 0; at < packed.size(); at += 2) bytes.push_back(std::stoi(packed.substr(at, 2), nullptr, 16));
  return bytes;
}

std::string ToHex(std::span<const uint8_t> bytes) {
  std::string digits;
  for (const uint8_t byte : bytes) digits += {"0123456789ABCDEF"[byte >> 4], "0123456789ABCDEF"[byte & 15]};
  return digits;
}

Bytes NamedDataOf(IPlatformFrame& frame, const char16_t* name) {
  uint32_t size = 0;
  uint64_t address = 0;
  frame.GetNamedValue(name, &size, &address);
  const auto* data = reinterpret_cast<const uint8_t*>(address);
  return size > 0 ? Bytes(data, data + size) : Bytes();
}

Bytes A53With(const Bytes& triplets) {
  // The count shares its byte with flags: 6 bytes are 2 triplets, giving 0x42. It must stay below
  // 32.
  Bytes data = {'G', 'A', '9', '4', 3, static_cast<uint8_t>(0x40 | triplets.size() / 3), 0xFF};
  Append(data, triplets);
  data.push_back(0xFF);
  return data;
}

Bytes CdpWith(const Bytes& triplets) {
  Bytes cdp = FromHex("9669 00 4F 43 0000 72");
  cdp.push_back(0xE0 | triplets.size() / 3);
  Append(cdp, triplets);
  Append(cdp, FromHex("74 0000 00"));
  // The length goes in before the sum, which covers it: one triplet makes 16 bytes. The last byte
  // is still 0 here, so its negated sum brings the total to 0 modulo 256.
  cdp[2] = cdp.size();
  cdp.back() = -std::accumulate(cdp.begin(), cdp.end(), 0);
  return cdp;
}

std::string LabelOf(int frame, int rate, std::string_view hoursAndMinutes) {
  char rest[32];
  // Frame 95 at rate 30 gives ":03:05"; seconds do not carry into minutes.
  std::snprintf(rest, sizeof rest, ":%02d:%02d", frame / rate, frame % rate);
  return std::string(hoursAndMinutes) + rest;
}

std::string SccLine(const std::string& label, std::span<const uint8_t> pairs) {
  std::string line = label;
  for (size_t at = 0; at < pairs.size(); at += 2) line += (at ? " " : "\t") + ToHex(pairs.subspan(at, 2));
  return line + "\n\n";
}

std::string MccLine(const std::string& label, const Bytes& cdp) {
  return label + "\tT" + ToHex(Bytes{static_cast<uint8_t>(cdp.size())}) + ToHex(cdp) + "BB\r\n";
}

std::string MccHeader(const std::string& rate) {
  return "File Format=MacCaption_MCC V1.0\r\n\r\n//:00:00:00 a comment\r\nTime Code Rate=" + rate + "\r\n\r\n";
}

std::string DecodeSccWithFfmpeg(const std::string& scc) {
  const ScratchDir folder;
  std::istringstream lines(
      std::string(AsText(Ffmpeg("-i " + Quote(folder.Write("a.scc", scc)) + " -c:s text -f srt -"))));
  std::string text;
  for (std::string line; std::getline(lines, line) && std::getline(lines, line);) {  // The number and the times.
    // The last newline of the previous cue becomes the separator: "A", "B" in one cue and "C" in
    // the next give "A\nB|C".
    if (!text.empty()) text.back() = '|';
    while (std::getline(lines, line) && !line.empty()) {
      std::erase(line, '\r');
      text += line + '\n';
    }
  }
  if (!text.empty()) text.pop_back();
  return text;
}

AncFile& AncFile::Record(Time start, Time end, std::initializer_list<AncItem> items, uint32_t marker) {
  // Each time takes two words, the low half first.
  for (const Time time : {start, end}) Word(time).Word(time >> 32);
  bytes.resize(bytes.size() + 32);
  for (const AncItem& item : items) {
    // The size leaves out its own word but counts the two length words, hence 8: a 4-byte name and
    // a 10-byte payload give 22.
    Word(item.name.size() + item.payload.size() + 8).Word(item.name.size());
    Append(bytes, AsBytes(item.name));
    // The top bit marks text, so the payload size has 31 bits.
    Word(item.payload.size() | uint32_t{item.isText} << 31);
    Append(bytes, AsBytes(item.payload));
  }
  return Word(marker);
}

AncFile& AncFile::Word(uint32_t word) {
  // Least significant byte first, whatever the host's order.
  for (int shift = 0; shift < 32; shift += 8) bytes.push_back(word >> shift);
  return *this;
}

void ForEachTruncation(std::span<const uint8_t> valid, const std::function<void(std::span<const uint8_t>)>& parse) {
  // Each prefix, from empty to one byte short, is copied, so a read past its end cannot quietly
  // find the rest of `valid`.
  for (size_t size = 0; size < valid.size(); ++size) parse(Bytes(valid.begin(), valid.begin() + size));
}

}  // namespace drevo::test
