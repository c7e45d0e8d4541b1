// The counted owner of an FFmpeg format context, whether FFmpeg opened it or a demuxer of ours built it by hand.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/auto_obj_base.h"
#include "drevo/com_ptr.h"
#include "media/ffmpeg/file_input.h"
#include "media/ffmpeg/interrupt.h"
#include "media/ffmpeg/owners.h"
#include "media/ffmpeg/stream_format.h"
#include "platform/os/file.h"

namespace drevo {

/// What a read answers once the file that it reads has been written over since its open.
inline constexpr int kErrWrittenOver = AVERROR(ESTALE);

/// One thread at a time opens, reads, seeks and closes; the abort flag and what is kept per stream may be used from
/// any. Decoders keep a reference, so their `AVStream` outlives the source context's use of it.
class AVFormatContextFFM final : public AutoObjBase {
 public:
  /// Empty at first. Setting `abort`, which may be null, stops every blocking call of this holder.
  static ComPtr<AVFormatContextFFM> Create(std::shared_ptr<const AbortFlag> abort = nullptr);

  explicit AVFormatContextFFM(std::shared_ptr<const AbortFlag> abort);
  /// Closes the input under the codec lock.
  ~AVFormatContextFFM() override;

  /// Null while empty.
  AVFormatContext* Get() const { return context_.get(); }
  /// Null for an index that is no stream. Reading may add streams, so other threads keep the pointer, not the index.
  AVStream* Stream(int index) const;

  /// Replaces the input by an empty context with our interrupt callback, to be filled by hand. AVERROR(ENOMEM) without
  /// memory, which its callers hand on: taken for another failure, it would be a source that does not open, or opens
  /// without one of its streams.
  int AllocContext();
  /// Has the context of `AllocContext` read the regular local file at `path` through our own I/O (file_input.h), which
  /// the holder keeps until the input closes. Nothing changes where the file does not open; throws std::bad_alloc.
  void ReadThroughFileInput(std::u16string_view path);
  /// Runs `avformat_open_input` on the context of `AllocContext`, for a caller that has given it its own I/O, or whose
  /// name FFmpeg opens itself. The holder is empty after a failure. Files and URLs are opened by
  /// `OpenInputWithTimeout`.
  int OpenAllocated(const char* url, const AVInputFormat* format, AVDictionary** options, int64_t timeoutMs);
  /// Whether a read of the local file that the input reads through our own I/O met bytes that could not be read,
  /// since the input was allocated; also once a failed open has emptied the holder. An open that fails after such a
  /// read failed for the disk, whatever FFmpeg's code for it.
  bool HasMetUnreadableBytes() const { return metUnreadable_ || (fileInput_ && fileInput_->HasMetUnreadableBytes()); }
  /// Takes over the input of another holder, with its interrupt state.
  void TakeInput(AVFormatContextFFM& other);
  void CloseInput();

  /// Runs `call`, a blocking FFmpeg call on this context, under a time limit (none for 0 or less), and answers its
  /// result. Afterwards `TimedOut` tells whether it was stopped, and the input can be read again. kErrWrittenOver,
  /// without the call, once the file kept to has been written over: a seek would search the bytes of another stream.
  template <class Call>
  int CallWithTimeout(int64_t timeoutMs, Call&& call) {
    return IsWrittenOver() ? kErrWrittenOver : RunWithTimeout(timeoutMs, std::forward<Call>(call));
  }

  /// Both answer -1 while the holder is empty.
  int FindStreamInfoWithTimeout(AVDictionary** options, int64_t timeoutMs);
  /// `kErrTimeout` when the limit or an abort stopped the read, and at the current end of a live playlist;
  /// E_OUTOFMEMORY where memory ran out within it, which may have cost a packet; `kErrDevice` where a local file could
  /// not be read from there to its end, which the demuxer took for the end.
  int ReadFrame(AVPacket& packet, int64_t timeoutMs);

  /// Has every later read make sure that the local file of `opened` is still as it found it. A file written over in
  /// place, the same file with another length or time of change, would hand out the bytes of another stream under the
  /// formats and the time line that the open found: its reads answer kErrWrittenOver from then on. For a file that
  /// nobody writes at the open; one put in its place under the same name changes nothing, since the input goes on
  /// reading the file that it opened.
  /// A file cut short or grown since, which still begins with the bytes that it began with, is not written over: its
  /// reads go on, and the rules for a cut and for growth take it.
  void KeepToFile(FileSnapshot opened);

  /// Whether the limit or an abort stopped the last call.
  bool TimedOut() const { return interrupt_->TimedOut(); }
  bool IsAborted() const { return interrupt_->IsAborted(); }
  const std::shared_ptr<const AbortFlag>& GetAbortFlag() const { return abort_; }
  const std::shared_ptr<Interrupt>& GetInterrupt() const { return interrupt_; }

  /// The length that a growing source has reached since its open, or 0. The context's own fields keep what the open
  /// found, since other threads read them without a lock.
  Time GrownLength() const { return grownLength_; }
  void SetGrownLength(Time length) { grownLength_ = length; }

  /// The input's size in bytes: what its I/O context tells, else what a demuxer of ours that reads the file itself
  /// has set; 0 where neither knows.
  int64_t InputBytes() const;
  void SetInputBytes(int64_t bytes) { inputBytes_ = bytes; }

  /// What was set, else what FFmpeg's probing found.
  CodecTiming GetCodecTiming(const AVStream& stream) const;
  void SetCodecTiming(const AVStream& stream, const CodecTiming& timing);
  /// `DetectStreamFrameRate` with the timing above.
  double DetectFrameRate(const AVStream& stream, double fallback = kDefaultFrameRate,
                         bool skipStreamRates = false) const;

  /// The stream's description, rebuilt only when the stream has changed. For the thread that reads.
  StreamFormatPtr GetStreamFormat(const AVStream& stream);

  /// A decoder claims its stream while it is open. False when another one already has.
  bool ClaimStream(const AVStream& stream);
  void ReleaseStream(const AVStream& stream);

 private:
  struct StreamRecord {
    std::optional<CodecTiming> timing;
    StreamFormatPtr format;
    bool claimed = false;
  };

  template <class Call>
  int RunWithTimeout(int64_t timeoutMs, Call&& call) {
    BeginCall(timeoutMs);
    const int result = call();
    EndCall();
    return result;
  }
  void BeginCall(int64_t timeoutMs);
  void EndCall();
  void ResumeInterruptedIo();
  /// Whether the file kept to has been written over since its open. Sticks once found.
  bool IsWrittenOver();
  /// The caller holds `recordsLock_`.
  StreamRecord& RecordOf(const AVStream& stream) const;

  const std::shared_ptr<const AbortFlag> abort_;
  std::shared_ptr<Interrupt> interrupt_;
  /// Where the context reads a local file through it; it goes after the context.
  std::unique_ptr<FileInput> fileInput_;
  AVFormatContextPtr context_;
  std::atomic<Time> grownLength_ = 0;
  int64_t inputBytes_ = 0;
  /// For the thread that reads.
  std::optional<FileSnapshot> keptFile_;
  bool writtenOver_ = false;
  bool metUnreadable_ = false;  ///< By the input that a failed open let go.

  mutable std::mutex recordsLock_;
  mutable std::vector<StreamRecord> records_;
};

}  // namespace drevo
