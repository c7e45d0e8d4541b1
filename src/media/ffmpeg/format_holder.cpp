#include "media/ffmpeg/format_holder.h"

#include <cerrno>

#include "core/text/paths.h"
#include "media/ffmpeg/container.h"
#include "media/ffmpeg/startup.h"
#include "platform/sync/clock.h"
#include "platform/text/utf.h"

namespace drevo {
namespace {

constexpr int kErrNoContext = -1;

/// FFmpeg's answer to `call`, an open or a probe made on this thread, or AVERROR(ENOMEM) where memory ran out within
/// it although it went on: its demuxers keep what an index or a stream they could not grow holds (an MOV file opens
/// with the frames of its index so far), and its probe takes a read that found no memory for the end of the input and
/// goes on without that packet (raw DV then hands out its second picture as its first). The C library's word on this
/// thread is the one trace of either, and `interrupt` stops the call at its next poll once it is there.
template <class Call>
int NotingMemory(Interrupt& interrupt, Call&& call) {
  errno = 0;
  const Interrupt::MemoryWatch watch(interrupt);
  const int result = call();
  return watch.Stopped() || (result >= 0 && errno == ENOMEM) ? AVERROR(ENOMEM) : result;
}

/// FFmpeg's read of a packet made on this thread, or E_OUTOFMEMORY where memory ran out within it, as the C library's
/// word tells: its demuxers and parsers answer a packet that they could not store with AVERROR(ENOMEM), which their
/// transport stream demuxer also gives for a file cut short while it is open, or go on without it to the next.
int ReadNotingMemory(AVFormatContext* context, AVPacket& packet) {
  errno = 0;
  const int result = av_read_frame(context, &packet);
  if (errno != ENOMEM) return result;
  av_packet_unref(&packet);
  return E_OUTOFMEMORY;
}

bool IsLivePlaylist(const AVFormatContext& context) {
  return context.duration <= 0 && ContainerOf(context).Is(Container::kHls) && IsUrl(ToUtf16(ViewOf(context.url)));
}

}  // namespace

ComPtr<AVFormatContextFFM> AVFormatContextFFM::Create(std::shared_ptr<const AbortFlag> abort) {
  return MakeCounted<AVFormatContextFFM>(std::move(abort));
}

AVFormatContextFFM::AVFormatContextFFM(std::shared_ptr<const AbortFlag> abort)
    : abort_(std::move(abort)), interrupt_(std::make_shared<Interrupt>(abort_)) {}

AVFormatContextFFM::~AVFormatContextFFM() {
  if (!context_) return;
  const std::scoped_lock lock(CodecLock());
  context_.reset();
}

AVStream* AVFormatContextFFM::Stream(int index) const {
  return context_ && static_cast<unsigned>(index) < context_->nb_streams ? context_->streams[index] : nullptr;
}

int AVFormatContextFFM::AllocContext() {
  CloseInput();
  context_ = AVFormatContextPtr(avformat_alloc_context());
  if (!context_) return AVERROR(ENOMEM);
  context_->interrupt_callback = interrupt_->Callback();
  OpenNamedFilesThroughFileInput(*context_);
  return 0;
}

int AVFormatContextFFM::OpenAllocated(const char* url, const AVInputFormat* format, AVDictionary** options,
                                      int64_t timeoutMs) {
  if (!context_) return kErrNoContext;
  const int result = CallWithTimeout(timeoutMs, [&] {
    // FFmpeg frees the context when it fails.
    AVFormatContext* context = context_.release();
    const int opened = NotingMemory(*interrupt_, [&] { return avformat_open_input(&context, url, format, options); });
    context_ = AVFormatContextPtr(context, {.opened = true});
    return opened;
  });
  if (result == AVERROR(ENOMEM)) CloseInput();
  // FFmpeg leaves the I/O that it was given alone.
  if (!context_) {
    metUnreadable_ = HasMetUnreadableBytes();
    fileInput_.reset();
  }
  return result;
}

void AVFormatContextFFM::ReadThroughFileInput(std::u16string_view path) {
  if (!context_) return;
  fileInput_ = FileInput::Open(path, context_->interrupt_callback);
  if (fileInput_) context_->pb = fileInput_->Io();
}

void AVFormatContextFFM::TakeInput(AVFormatContextFFM& other) {
  CloseInput();
  std::swap(context_, other.context_);
  std::swap(fileInput_, other.fileInput_);
  std::swap(interrupt_, other.interrupt_);
  std::swap(keptFile_, other.keptFile_);
  std::swap(writtenOver_, other.writtenOver_);
  std::swap(metUnreadable_, other.metUnreadable_);
}

void AVFormatContextFFM::CloseInput() {
  context_.reset();
  fileInput_.reset();
  interrupt_->ClearTimedOut();
  keptFile_.reset();
  writtenOver_ = metUnreadable_ = false;
  const std::scoped_lock lock(recordsLock_);
  records_.clear();
}

int AVFormatContextFFM::FindStreamInfoWithTimeout(AVDictionary** options, int64_t timeoutMs) {
  if (!context_) return kErrNoContext;
  return CallWithTimeout(
      timeoutMs, [&] { return NotingMemory(*interrupt_, [&] { return avformat_find_stream_info(Get(), options); }); });
}

int AVFormatContextFFM::ReadFrame(AVPacket& packet, int64_t timeoutMs) {
  if (!context_) return kErrNoContext;
  // FFmpeg polls only when it needs bytes, and would go on handing out what it has buffered.
  if (writtenOver_) return kErrWrittenOver;
  const int result = RunWithTimeout(
      timeoutMs, [&] { return IsAborted() && interrupt_->Poll() ? AVERROR_EXIT : ReadNotingMemory(Get(), packet); });
  // Asked once the packet is read: a writer changes the file's time before its bytes.
  if ((result >= 0 || result == AVERROR_EOF) && IsWrittenOver()) {
    av_packet_unref(&packet);
    return kErrWrittenOver;
  }
  if (result >= 0 && packet.size > 0) interrupt_->ClearTimedOut();
  if (result < 0 && fileInput_ && fileInput_->HasFailed()) return kErrDevice;
  if (result == AVERROR_EOF && IsLivePlaylist(*context_)) {
    SleepFor(1ms);
    return kErrTimeout;
  }
  return TimedOut() ? kErrTimeout : result;
}

void AVFormatContextFFM::KeepToFile(FileSnapshot opened) {
  keptFile_.emplace(std::move(opened));
  writtenOver_ = false;
}

bool AVFormatContextFFM::IsWrittenOver() {
  if (writtenOver_ || !keptFile_) return writtenOver_;
  FileSnapshot& kept = *keptFile_;
  // By the file that the open found: a look by its path, after every packet, would cost a search of the folders.
  const std::optional<FileStatus> now = kept.file.Status();
  if (!now) return false;
  if (now->size == kept.status.size && now->modified == kept.status.modified) return false;
  writtenOver_ = !StillBeginsWith(kept.file, kept.head, now->size);
  // Cut short or grown: the bytes read so far hold, and the next change is told from this one.
  if (!writtenOver_) kept.status = *now;
  return writtenOver_;
}

void AVFormatContextFFM::BeginCall(int64_t timeoutMs) {
  ResumeInterruptedIo();
  interrupt_->ClearTimedOut();
  interrupt_->SetTimeout(timeoutMs);
}

void AVFormatContextFFM::EndCall() {
  interrupt_->SetTimeout(0);
  ResumeInterruptedIo();
}

// An interrupted I/O context believes for good that it has failed and ended.
void AVFormatContextFFM::ResumeInterruptedIo() {
  AVIOContext* io = context_ ? context_->pb : nullptr;
  if (!io || io->error != AVERROR_EXIT) return;
  io->error = 0;
  io->eof_reached = 0;
}

AVFormatContextFFM::StreamRecord& AVFormatContextFFM::RecordOf(const AVStream& stream) const {
  const auto index = static_cast<size_t>(stream.index);
  if (index >= records_.size()) records_.resize(index + 1);
  return records_[index];
}

int64_t AVFormatContextFFM::InputBytes() const {
  const AVFormatContext* context = Get();
  const int64_t told = context && context->pb ? avio_size(context->pb) : 0;
  return told > 0 ? told : inputBytes_;
}

CodecTiming AVFormatContextFFM::GetCodecTiming(const AVStream& stream) const {
  const std::scoped_lock lock(recordsLock_);
  const std::optional<CodecTiming>& timing = RecordOf(stream).timing;
  return timing ? *timing : ProbedCodecTiming(stream);
}

void AVFormatContextFFM::SetCodecTiming(const AVStream& stream, const CodecTiming& timing) {
  const std::scoped_lock lock(recordsLock_);
  RecordOf(stream).timing = timing;
}

double AVFormatContextFFM::DetectFrameRate(const AVStream& stream, double fallback, bool skipStreamRates) const {
  return DetectStreamFrameRate(stream, GetCodecTiming(stream), fallback, skipStreamRates);
}

StreamFormatPtr AVFormatContextFFM::GetStreamFormat(const AVStream& stream) {
  const std::scoped_lock lock(recordsLock_);
  StreamRecord& record = RecordOf(stream);
  const CodecTiming timing = record.timing ? *record.timing : ProbedCodecTiming(stream);
  if (!record.format || !DescribesStream(*record.format, stream, timing)) {
    record.format = std::make_shared<const MStreamFormat>(FillStreamFormat(stream, timing));
  }
  return record.format;
}

bool AVFormatContextFFM::ClaimStream(const AVStream& stream) {
  const std::scoped_lock lock(recordsLock_);
  return !std::exchange(RecordOf(stream).claimed, true);
}

void AVFormatContextFFM::ReleaseStream(const AVStream& stream) {
  const std::scoped_lock lock(recordsLock_);
  RecordOf(stream).claimed = false;
}

}  // namespace drevo
