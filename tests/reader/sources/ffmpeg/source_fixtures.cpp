/*
 * Gives the source tests two lists of the same packets to compare, one read through MContextFMM
 * and one parsed from the text that ffprobe prints. Both become ListedPacket values with the hash
 * written alike. OpenSource yields a context, ReadOn drains it into a list, and ListWithFfprobe
 * shifts its stamps to count from the start of the file.
 */
#include "source_fixtures.h"

extern "C" {
#include <libavutil/md5.h>
}

#include <sstream>

#include "platform/text/format.h"
#include "platform/text/utf.h"
#include "props/props.h"
#include "support/clip.h"
#include "support/command.h"

namespace drevo::test {
namespace {

// A missing stamp matches only another missing one, and kNoTime takes no part in the subtraction.
bool AreStampsClose(int64_t a, int64_t b) { return a == b || (a != kNoTime && b != kNoTime && std::abs(a - b) <= 1); }

/// The value of `name` in a line of the form "a=1|b=2".
std::string Field(const std::string& line, const std::string& name) {
  // The leading bar keeps "index" from matching inside "stream_index". In "packet|pts=9|dts=7" the
  // bar before pts is at 6, so its value begins at 6 + 3 + 2 = 11. The last field runs to the end
  // of the line. The field must be present.
  const size_t begin = line.find("|" + name + "=") + name.size() + 2;
  return line.substr(begin, line.find('|', begin) - begin);
}

}  // namespace

bool ListedPacket::operator==(const ListedPacket& other) const {
  return stream == other.stream && key == other.key && md5 == other.md5 && AreStampsClose(pts, other.pts) &&
         AreStampsClose(dts, other.dts);
}

std::ostream& operator<<(std::ostream& out, const ListedPacket& packet) {
  return out << "#" << packet.stream << " pts " << packet.pts << " dts " << packet.dts << (packet.key ? " key " : " ")
             << packet.md5;
}

ListedPacket Describe(const MPacket& packet) {
  uint8_t digest[16];
  av_md5_sum(digest, packet.Payload().data(), packet.Payload().size());
  std::string md5 = "MD5:";
  for (const uint8_t byte : digest) md5 += Format("%02x", byte);
  return {packet.StreamIndex(), packet.Av().pts, packet.Av().dts, packet.IsKeyFrame(), md5};
}

std::vector<ListedPacket> ListWithFfprobe(const Path& file) {
  const std::string output = CommandOutput(
      "ffprobe -v error -of compact -show_data_hash md5 -show_entries "
      "packet=stream_index,pts,dts,flags,data_hash:stream=index,time_base:format=start_time " +
      Quote(file));
  std::vector<ListedPacket> packets;
  std::vector<double> ticksPerSecond;
  double start = 0;
  // A packet's side data, and so its hash, may stand on lines of their own.
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    const auto stamp = [&](const char* name) {
      return Field(line, name) == "N/A" ? kNoTime : std::stoll(Field(line, name));
    };
    if (line.starts_with("packet|")) {
      packets.push_back(
          {std::stoi(Field(line, "stream_index")), stamp("pts"), stamp("dts"), Field(line, "flags")[0] == 'K'});
    } else if (line.starts_with("stream|")) {
      const auto index = static_cast<size_t>(stamp("index"));
      ticksPerSecond.resize(std::max(ticksPerSecond.size(), index + 1));
      // Drops the "1/" of a time base such as 1/90000, which leaves the ticks in a second; this
      // needs a numerator of 1.
      ticksPerSecond[index] = std::stod(Field(line, "time_base").substr(2));
    } else if (line.starts_with("format|")) {
      // "N/A" reads as 0, and a negative start counts as 0, so no stamp moves later.
      start = std::max(std::atof(Field(line, "start_time").c_str()), 0.0);
    }
    // The hash goes to the latest packet, whichever line it stands on; 36 characters are "MD5:"
    // and 32 hex digits.
    if (const size_t hash = line.find("MD5:"); hash != line.npos) packets.back().md5 = line.substr(hash, 36);
  }
  // Shifts only after the last line, when the time bases and the start are known: a start of 1.4 s
  // at 90000 ticks a second takes 126000 from a stamp.
  for (ListedPacket& packet : packets) {
    for (int64_t* stamp : {&packet.pts, &packet.dts}) {
      if (*stamp != kNoTime) *stamp -= std::llround(start * ticksPerSecond.at(packet.stream));
    }
  }
  return packets;
}

XMLNodePtr MakeOptions(const std::string& text) {
  const XMLNodePtr options = CreateNode(u"options");
  std::istringstream words(text);
  // A value ends at white space, so it cannot hold any.
  for (std::string name, value; std::getline(words >> std::ws, name, '=') && words >> value;) {
    Set(options, ToUtf16(name), value);
  }
  return options;
}

ComPtr<MContextFMM> OpenSource(std::u16string_view url, const std::string& options) {
  ComPtr<MContextFMM> source = MContextFMM::Create();
  if (const HRESULT result = source->Open(url, MakeOptions(options)); Failed(result)) {
    throw std::runtime_error("cannot open " + ToUtf8(url) + ": " + std::to_string(result));
  }
  return source;
}

HRESULT ReadOn(MContextBase& source, std::vector<ListedPacket>& packets, uint32_t timeoutMs) {
  for (;;) {
    ComPtr<MPacket> packet;
    if (const HRESULT result = source.ReadPacket(packet, timeoutMs); Failed(result)) return result;
    packets.push_back(Describe(*packet));
  }
}

Path TransportStreamClip() {
  return MakeClip(
      {.name = "source.ts", .options = "-c:v mpeg2video -g 12 -bf 2 -c:a mp2", .frames = 150, .audioChannels = 2});
}

}  // namespace drevo::test
