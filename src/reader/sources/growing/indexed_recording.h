// A recording that may still be written, read packet by packet through its index.
#pragma once

#include <atomic>
#include <mutex>

#include "media/ffmpeg/format_holder.h"
#include "media/ffmpeg/packet.h"
#include "reader/sources/growing/packet_index_file.h"
#include "reader/sources/growing/writer_watch.h"

namespace drevo {

/// The streams are those of `header`, the opened header file. One thread at a time reads and seeks; any may do the
/// rest.
class IndexedRecording {
 public:
  explicit IndexedRecording(ComPtr<AVFormatContextFFM> header) : header_(std::move(header)) {}

  /// Opens the data file and its index, and gives the header's streams the lengths that the index has at present.
  HRESULT Open(std::u16string_view dataPath);

  /// Passes over the packets of discarded streams. At the end of what is there it waits a third of a second for the
  /// writer, then answers AVERROR_EOF. kErrTimeout after the header's abort.
  HRESULT ReadPacket(ComPtr<MPacket>& packet);
  /// Goes to the last key packet of the default stream that shows by `time`.
  void Seek(Time time);

  /// Brings the header's grown length up to date. False once the writer has finished, or where the system cannot
  /// tell, once the recording has stopped growing.
  bool Refresh();
  /// Whether the recording is taken for finished, so that reads at its end no longer wait.
  bool IsComplete() const { return complete_; }
  /// Whether the system has said that nobody writes it any more, which alone allows its side files to be deleted.
  bool IsSurelyComplete() const { return surelyComplete_; }

 private:
  /// The last entry of each stream near the end of the index, with its times in the stream's own time base.
  std::vector<std::optional<IndexEntry>> LastEntries() const;
  void ReloadIndex();
  /// The writers of MXF count audio in frames of the video.
  bool IsTimedByVideo(const AVStream& stream) const;
  IndexEntry InOwnTimeBase(IndexEntry entry) const;
  bool IsWanted(const IndexEntry& entry) const;
  bool IsWritten(const IndexEntry& entry) const;
  HRESULT LoadPacket(const IndexEntry& entry, ComPtr<MPacket>& packet) const;

  const ComPtr<AVFormatContextFFM> header_;
  std::u16string dataPath_;
  File data_;
  PacketIndexFile index_;
  int64_t next_ = 0;
  std::atomic<bool> complete_ = false;
  std::atomic<bool> surelyComplete_ = false;
  /// Held through a look at the recording: its reload of the index and the watch.
  std::mutex lookMutex_;
  WriterWatch watch_;
};

}  // namespace drevo
