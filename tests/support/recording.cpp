/*
 * Lists a clip's packets through `ffprobe` and replays them as a recorder would. The constructor
 * writes the header file and the index's 8-byte head; writing then adds payloads to the data file
 * and 40-byte entries to the index, numbered by counters kept for each stream.
 */
#include "support/recording.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <sstream>

#include "support/command.h"

namespace drevo::test {

std::vector<RecordedPacket> PacketsOf(const Path& clip) {
  const Bytes file = ReadBytes(clip);
  std::istringstream rows(CommandOutput(
      "ffprobe -v error -of csv=p=0 -show_entries packet=stream_index,pts,dts,duration,size,pos,flags " + Quote(clip)));
  std::vector<RecordedPacket> packets;
  for (std::string row; std::getline(rows, row);) {
    RecordedPacket packet;
    size_t size = 0, position = 0;
    char flag = 0;
    // A row without all seven fields, such as one with N/A for a stamp, is skipped, so that packet
    // is never recorded.
    if (std::sscanf(row.c_str(), "%d,%" SCNd64 ",%" SCNd64 ",%" SCNd64 ",%zu,%zu,%c", &packet.stream, &packet.pts,
                    &packet.dts, &packet.duration, &size, &position, &flag) != 7) {
      continue;
    }
    packet.isKey = flag == 'K';
    packet.payload.assign(&file.at(position), &file.at(position) + size);
    packets.push_back(std::move(packet));
  }
  return packets;
}

Recording::Recording(const Path& clip, const Path& data)
    : packets(PacketsOf(clip)),
      header(Path(data).replace_extension(".hdr" + data.extension().string())),
      index(data.string() + ".idx"),
      data_(data, std::ios::binary) {
  WriteBytes(header, ReadBytes(clip));
  // The length is explicit because a plain literal would end at the first zero byte.
  WriteBytes(index, AsBytes({"MIDX\4\0\0\0", 8}));
}

void Recording::Write(size_t count) {
  for (; count > 0 && written_ < packets.size(); --count) {
    const RecordedPacket& packet = packets[written_++];
    const uint64_t offset = data_.tellp();
    // Flushed before the entry is written, so that a reader of the index finds the bytes it points
    // to.
    data_ << AsText(packet.payload) << std::flush;
    WriteEntry(packet, offset, static_cast<int32_t>(packet.payload.size()));
  }
}

void Recording::WriteEntry(const RecordedPacket& packet, uint64_t offset, int32_t size) {
  // A negative stream shares the counters of stream 0.
  const size_t slot = std::max(packet.stream, 0);
  streams_.resize(std::max(streams_.size(), slot + 1));
  Counters& counters = streams_[slot];
  // Key, other, other, key gives 1, 2, 3, 1.
  counters.groupPosition = static_cast<int16_t>(packet.isKey ? 1 : counters.groupPosition + 1);

  Bytes entry;
  // The last number's top bit marks a key packet: a duration of 512 becomes 0x80000200.
  AppendLittleEndian(entry, offset, packet.pts, packet.dts, size, counters.number++, counters.groupPosition,
                     static_cast<int16_t>(packet.stream),
                     static_cast<uint32_t>(packet.duration) | uint32_t{packet.isKey} << 31);
  AppendBytes(index, entry);
}

}  // namespace drevo::test
