/*
 * Opens an MXF source in two steps, first the parser and then the track readers with the FFmpeg
 * format context that describes them, and hands out packets from it. Close drops the readers and
 * the context but keeps the parser, so opening the same path again only builds the readers anew.
 * Opening, reading, seeking and closing share one recursive lock. SetAbort stays outside that
 * lock, so that it can reach an open that is still running.
 */
#include "mxf/mxf_context.h"

#include "core/text/paths.h"
#include "media/ffmpeg/startup.h"
#include "mxf/metadata/metadata_text.h"
#include "mxf/track_readers.h"
#include "platform/text/number.h"
#include "platform/text/utf.h"
#include "props/props.h"
#include "props/xml/reader.h"

namespace drevo {
namespace {

constexpr std::u16string_view kOptionMaxWait = u"open_file.max_wait";
constexpr std::u16string_view kOptionFileFlags = u"mxf.open_file_flags";
constexpr std::u16string_view kOptionPublishMetadata = u"mxf.s377_metadata";
constexpr std::u16string_view kOptionTrimToMaterial = u"mxf.fp500_offset";

// How many reads in a row of `ReadPastErrors` may get nowhere; a read that moved a track on costs
// none.
constexpr int kReadAttempts = 32;

// A value outside 1 to the highest counts as 0, which the readers take as no precharge or no
// limit. An origin of 999 is kept, while one of 1000 or a length of -1 becomes 0.
mxf::MaterialRange FindMaterialRange(const mxf::HeaderMetadata& metadata) {
  constexpr int64_t kLongestPrecharge = 999;
  const auto read = [&](std::u16string_view path, int64_t highest) {
    const int64_t value = ScanInt64(GetPropertyText(metadata, path).value_or(u"")).value;
    return value > 0 && value <= highest ? value : 0;
  };
  return {read(u"SourcePackage::Origin", kLongestPrecharge),
          read(u"MaterialPackage::TimelineTrack::ComponentLength", INT32_MAX)};
}

void PublishMetadataXML(const mxf::HeaderMetadata& metadata, const XMLNodePtr& options) {
  if (const std::optional<std::u16string> text = WriteMetadataXML(metadata)) {
    ParseXml(GetOrCreateNode(options, u"info::s377mMux:MetadataSets"), *text);
  }
}

HRESULT DescribeSource(const mxf::CMXFParser& parser, AVFormatContextFFM& holder) {
  if (holder.AllocContext() < 0) return E_OUTOFMEMORY;
  AVFormatContext& context = *holder.Get();
  context.iformat = av_find_input_format("mxf");
  // FFmpeg frees the url together with the context, so it has to be a copy from its own allocator.
  context.url = av_strdup(ToUtf8(parser.GetPath()).c_str());
  if (const TimecodeRecord start = parser.GetStartTimecode(); IsValidTimecode(start)) {
    av_dict_set(&context.metadata, "timecode", ToUtf8(FormatTimecodeText(start)).c_str(), 0);
  }
  return context.url ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

bool IsMXFSourcePath(std::u16string_view path) {
  return HasFileExtension(path, u".mxf") || HasFileExtension(path, u".xml") || IsOwnClipListPath(path);
}

bool IsOwnClipListPath(std::u16string_view path) { return HasFileExtension(path, u".kvpx"); }

ComPtr<MContextMXF> MContextMXF::Create() { return MakeCounted<MContextMXF>(); }

MContextMXF::MContextMXF() = default;

MContextMXF::~MContextMXF() { Close(); }

HRESULT MContextMXF::OpenParser(std::u16string_view path, uint32_t fileFlags, Deadline deadline) {
  const std::scoped_lock lock(lock_);
  // Success as far as `Open` is concerned. The flags and the deadline of this call have no effect
  // then.
  if (parser_ && parser_->GetPath() == path) return S_FALSE;
  // The readers refer to the parser, so they must go before it does.
  Close();
  parser_.reset();

  auto parser = std::make_unique<mxf::CMXFParser>();
  if (const HRESULT result = parser->Open(path, {fileFlags, {deadline, abort_.get()}}); Failed(result)) return result;
  // An abort may have cost it its companions.
  if (IsAborted()) return E_ABORT;
  if (!parser->HasVideoTrack()) return kErrNotSupported;
  // Kept only after every check, so a failed open leaves no parser behind and the next one starts
  // afresh.
  parser_ = std::move(parser);
  return S_OK;
}

HRESULT MContextMXF::Open(std::u16string_view path, const XMLNodePtr& options) {
  InitMediaLibrariesOnce();
  // Recursive, because `OpenParser` and `Close` take the same lock again below.
  const std::scoped_lock lock(lock_);
  Close();
  options_.Assign(options);

  // In milliseconds; 0 or less means no deadline.
  const std::chrono::milliseconds maxWait(Get(options, kOptionMaxWait, 0));
  const Deadline deadline = maxWait > 0ms ? Deadline(maxWait) : Deadline::Never();
  HRESULT result = OpenParser(path, Get(options, kOptionFileFlags, 0u), deadline);
  if (Succeeded(result)) result = BuildTrackReaders(options);
  if (Failed(result)) return result;

  if (parser_->GetFile() && Get(options, kOptionPublishMetadata, false)) {
    const std::scoped_lock publishing(publishMutex_);
    // Asked under the mutex that SetAbort takes: an abort is either seen here or waits until the
    // metadata is written.
    if (IsAborted()) return E_ABORT;
    PublishMetadataXML(parser_->GetFile()->Metadata(), options);
  }
  SetUrl(path);
  return S_OK;
}

void MContextMXF::SetAbort(bool on) {
  // Not `lock_`, which an open holds to its end: the abort would wait for the very work that it is
  // to stop.
  const std::scoped_lock publishing(publishMutex_);
  MContextBase::SetAbort(on);
}

HRESULT MContextMXF::BuildTrackReaders(const XMLNodePtr& options) {
  // Everything is built in locals and becomes a member at the end, so after a failure `readers_`
  // is still null and reads report that there is no input.
  const ComPtr<AVFormatContextFFM> holder = MakeHolder();
  auto readers = std::make_unique<mxf::TrackReaders>();
  HRESULT result = DescribeSource(*parser_, *holder);
  if (Succeeded(result)) result = readers->Build(*parser_, *holder);
  if (Failed(result)) return result;

  // On by default, but a null `options` leaves the essence untrimmed.
  if (parser_->GetFile() && options && Get(options, kOptionTrimToMaterial, true)) {
    readers->Trim(FindMaterialRange(parser_->GetFile()->Metadata()), *holder->Get());
  }
  if (parser_->GetFile()) holder->SetInputBytes(parser_->GetFile()->FileSize());
  // As FFmpeg estimates it, from the size of the file and the length of its longest track.
  if (AVFormatContext& context = *holder->Get(); parser_->GetFile() && context.duration > 0) {
    // 50,000,000 bytes that last 10,000,000 microseconds give 40,000,000 bits per second. The
    // product is taken in floating point because 64-bit integers would overflow from about 1.15 TB
    // on.
    context.bit_rate = static_cast<int64_t>(static_cast<double>(parser_->GetFile()->FileSize()) * 8 * AV_TIME_BASE /
                                            static_cast<double>(context.duration));
  }
  readers_ = std::move(readers);
  formatContext_.Assign(holder);
  return S_OK;
}

HRESULT MContextMXF::ReadPacket(ComPtr<MPacket>& packet, uint32_t) {
  packet = nullptr;
  const std::scoped_lock lock(lock_);
  if (!readers_) return kErrNoInput;
  // Handed to the caller only once it is filled, so `packet` stays null after a failure.
  ComPtr<MPacket> next = MPacket::Create();
  if (const HRESULT result = ReadPastErrors(next->Av()); Failed(result)) return result;
  next->SetStreamInfo(*GetFormatContext());
  packet = std::move(next);
  return S_OK;
}

HRESULT MContextMXF::ReadPastErrors(AVPacket& packet) {
  // The result if the attempts run out on ends alone. A read error replaces it and is kept even
  // when ends follow.
  HRESULT failure = AVERROR_EOF;
  for (int attempts = kReadAttempts; attempts > 0;) {
    if (IsAborted()) return kErrTimeout;
    // Taken before the read, to tell afterwards whether a failed one has moved a track on.
    const std::vector<Time> before = readers_->Places();
    const HRESULT result = readers_->ReadTrackPacket(-1, packet);
    if (result == S_OK) return S_OK;
    // Neither case costs an attempt: an empty edit unit is simply passed over, and `StepBack` has
    // a limit of its own.
    if (result == S_FALSE || (result == kErrEndOfFile && readers_->StepBack())) continue;
    // No reason to stop at once: one track may be beyond the material while another still has
    // packets to give.
    if (result == kErrEndOfFile || result == kErrEndOfStream) {
      --attempts;
      continue;
    }
    // Memory that ran out damaged nothing, and the edit unit that it cost is not to be passed over.
    if (result == E_OUTOFMEMORY) return result;
    failure = result;
    // Damage costs the edit units that it lies in, however many they are, and reading goes on behind it: each read
    // that fails there has moved its track on, towards the end.
    if (readers_->Places() == before) --attempts;
  }
  return failure;
}

HRESULT MContextMXF::ReadTrackPacket(int track, AVPacket& packet) {
  const std::scoped_lock lock(lock_);
  return readers_ ? readers_->ReadTrackPacket(track, packet) : kErrNothingOpen;
}

HRESULT MContextMXF::Seek(Time time, uint32_t, bool exact) {
  const std::scoped_lock lock(lock_);
  if (!readers_) return kErrNoInput;
  // A time beyond the end is no error here; the reads that follow deal with it.
  readers_->Seek(time, exact);
  return S_OK;
}

void MContextMXF::Close() {
  // Comes before the lock, so that it is in force while this waits for an open or a read that
  // holds the lock.
  const AbortFlag::Scope stop(*abort_);
  const std::scoped_lock lock(lock_);
  readers_.reset();
  formatContext_.Assign(nullptr);
}

}  // namespace drevo
