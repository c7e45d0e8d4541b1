// A recorder for the tests: writes a clip packet by packet into a data file, with the header file and the packet index
// that such a recorder keeps beside it.
#pragma once

#include <fstream>
#include <vector>

#include "support/scratch.h"

namespace drevo::test {

/// Times are in the stream's time base.
struct RecordedPacket {
  int stream = 0;
  int64_t pts = 0;
  int64_t dts = 0;
  int64_t duration = 0;
  bool isKey = false;
  Bytes payload;
};

/// The packets of a MOV or MP4 file, as `ffprobe` lists them.
std::vector<RecordedPacket> PacketsOf(const Path& clip);

class Recording {
 public:
  /// Starts an empty recording of `clip` at `data`, and keeps that file open for writing.
  Recording(const Path& clip, const Path& data);

  /// Appends up to `count` more packets, each before its entry.
  void Write(size_t count = SIZE_MAX);
  /// Appends an entry alone.
  void WriteEntry(const RecordedPacket& packet, uint64_t offset, int32_t size);
  void Finish() { data_.close(); }

  const std::vector<RecordedPacket> packets;
  const Path header;
  const Path index;

 private:
  struct Counters {
    int32_t number = 0;
    int16_t groupPosition = 0;
  };

  std::ofstream data_;
  size_t written_ = 0;
  std::vector<Counters> streams_;
};

}  // namespace drevo::test
