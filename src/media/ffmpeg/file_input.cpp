#include "media/ffmpeg/file_input.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/text/utf.h"

extern "C" {
#include <libavutil/avstring.h>
}

namespace drevo {
namespace {

/// What FFmpeg's own input of a file buffers.
constexpr int kBufferBytes = 32768;
/// What FFmpeg's own input of a file lets the files that a file names be read by, which its demuxers take over for
/// them: a local file reaches no network address through a playlist or a list of files.
constexpr char kProtocolWhitelist[] = "file,crypto,data";

/// FFmpeg's own opener and closer of the inputs that a demuxer names.
struct NamedInputCalls {
  decltype(AVFormatContext::io_open) open;
  decltype(AVFormatContext::io_close2) close;
};

/// Those that FFmpeg gives every context it allocates, taken from the first fresh one that is given ours: every
/// later call finds them already taken, whatever context it names.
const NamedInputCalls& FFmpegsOwn(const AVFormatContext& fresh) {
  static const NamedInputCalls own{fresh.io_open, fresh.io_close2};
  return own;
}

/// Whether FFmpeg would let `context` open a file by name: by its lists of protocols, or those that the call's
/// options give, which take their place.
bool AllowsFiles(const AVFormatContext& context, AVDictionary* const* options) {
  const auto list = [&](const char* key, const char* ownList) {
    const AVDictionaryEntry* given = options ? av_dict_get(*options, key, nullptr, 0) : nullptr;
    return given ? given->value : ownList;
  };
  const char* allowed = list("protocol_whitelist", context.protocol_whitelist);
  const char* refused = list("protocol_blacklist", context.protocol_blacklist);
  return (!allowed || av_match_list("file", allowed, ',') > 0) &&
         (!refused || av_match_list("file", refused, ',') <= 0);
}

/// Opens the plain local file at `path` for a demuxer of `context` into `io`: 0, AVERROR(ENODEV) for a pipe or a
/// device, AVERROR(ENOENT) for anything else that does not open. Throws std::bad_alloc.
int OpenNamedFile(AVFormatContext& context, AVIOContext** io, std::string_view path) {
  const std::u16string widePath = ToUtf16(path);
  if (std::unique_ptr<FileInput> input = FileInput::Open(widePath, context.interrupt_callback)) {
    *io = FileInput::Lend(std::move(input));
    return 0;
  }
  // As for the file that a host names: no abort would reach the reading of a pipe or a device.
  const std::optional<FileStatus> status = GetFileStatus(widePath);
  return status && status->isSpecial ? AVERROR(ENODEV) : AVERROR(ENOENT);
}

int OpenNamedInput(AVFormatContext* context, AVIOContext** io, const char* url, int flags, AVDictionary** options) {
  const NamedInputCalls& ffmpeg = FFmpegsOwn(*context);
  const std::optional<std::string_view> path = FileProtocolPath(url);
  // The context's own input FFmpeg closes with a call that knows its own I/O alone.
  if (!path || (flags & AVIO_FLAG_WRITE) || io == &context->pb) return ffmpeg.open(context, io, url, flags, options);
  *io = nullptr;
  // FFmpeg's answer to a protocol that is not allowed.
  if (!AllowsFiles(*context, options)) return AVERROR(EINVAL);
  int result = 0;
  try {
    result = OpenNamedFile(*context, io, *path);
  } catch (const std::bad_alloc&) {
    return AVERROR(ENOMEM);
  }
  // Where the file does not open for us, FFmpeg's own open meets the same failure before it has set anything up, and
  // answers its code for it.
  return result == AVERROR(ENOENT) ? ffmpeg.open(context, io, url, flags, options) : result;
}

int CloseNamedInput(AVFormatContext* context, AVIOContext* io) {
  if (FileInput::Reclaim(io)) return 0;
  return FFmpegsOwn(*context).close(context, io);
}

}  // namespace

void OpenNamedFilesThroughFileInput(AVFormatContext& fresh) {
  FFmpegsOwn(fresh);
  fresh.io_open = OpenNamedInput;
  fresh.io_close2 = CloseNamedInput;
}

std::optional<std::string_view> FileProtocolPath(std::string_view url) {
  constexpr std::string_view kSchemeCharacters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.";
  constexpr std::string_view kFileScheme = "file:";
  constexpr std::string_view kSubfile = "subfile,";
  const size_t schemeEnd = std::min(url.find_first_not_of(kSchemeCharacters), url.size());
  if (schemeEnd == url.size() || url[schemeEnd] != ':') {
    // FFmpeg's "subfile" names its options before the colon of the URL that it reads from.
    if (url.starts_with(kSubfile) && url.find(':', schemeEnd + 1) != std::string_view::npos) return std::nullopt;
    return url;
  }
  if (url.starts_with(kFileScheme)) return url.substr(kFileScheme.size());
  return std::nullopt;
}

bool ReadsThroughContextIo(const char* url, const AVInputFormat* format) {
  if (format) return !(format->flags & AVFMT_NOFILE);
  // As FFmpeg's open asks before it opens anything: a format that the name alone tells, with no bytes yet.
  const AVProbeData byName{.filename = url};
  int score = AVPROBE_SCORE_RETRY;
  return av_probe_input_format2(&byName, 0, &score) == nullptr;
}

std::unique_ptr<FileInput> FileInput::Open(std::u16string_view path, AVIOInterruptCB interrupt) {
  File file;
  if (Failed(file.Open(path))) return nullptr;
  auto input = std::make_unique<FileInput>(std::move(file), interrupt);
  auto* const buffer = static_cast<uint8_t*>(av_malloc(kBufferBytes));
  input->io_.reset(buffer ? avio_alloc_context(buffer, kBufferBytes, 0, input.get(), ReadPacket, nullptr, SeekTo)
                          : nullptr);
  if (!input->io_) {
    av_free(buffer);
    throw std::bad_alloc();
  }
  input->io_->protocol_whitelist = av_strdup(kProtocolWhitelist);
  if (!input->io_->protocol_whitelist) throw std::bad_alloc();
  return input;
}

std::unique_ptr<FileInput> FileInput::Reclaim(AVIOContext* io) {
  if (!io || io->read_packet != ReadPacket) return nullptr;
  return std::unique_ptr<FileInput>(static_cast<FileInput*>(io->opaque));
}

int FileInput::ReadPacket(void* self, uint8_t* buffer, int size) {
  return static_cast<FileInput*>(self)->Read({buffer, static_cast<size_t>(std::max(size, 0))});
}

int64_t FileInput::SeekTo(void* self, int64_t offset, int whence) {
  return static_cast<FileInput*>(self)->Seek(offset, whence);
}

int FileInput::Read(std::span<uint8_t> buffer) {
  if (IsInterrupted()) return AVERROR_EXIT;
  if (buffer.empty()) return 0;
  if (position_ < zerosEnd_) {
    const auto count = static_cast<size_t>(std::min<int64_t>(std::ssize(buffer), zerosEnd_ - position_));
    std::memset(buffer.data(), 0, count);
    position_ += static_cast<int64_t>(count);
    return static_cast<int>(count);
  }
  size_t count = 0;
  const HRESULT result = file_.ReadAt(position_, buffer, &count);
  position_ += static_cast<int64_t>(count);
  failed_ = false;
  if (count > 0) return static_cast<int>(count);
  if (result == kErrEndOfFile) return AVERROR_EOF;
  metUnreadable_ = true;
  const std::optional<int64_t> next = unreadable_.NextReadable(file_, position_, [&] { return IsInterrupted(); });
  if (!next && IsInterrupted()) return AVERROR_EXIT;
  if (!next) {
    failed_ = true;
    return AVERROR(EIO);
  }
  zerosEnd_ = *next;
  return Read(buffer);
}

int64_t FileInput::Seek(int64_t offset, int whence) {
  std::optional<int64_t> from = 0;
  switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE: return file_.Size().value_or(AVERROR(EIO));
    case SEEK_SET: break;
    case SEEK_CUR: from = position_; break;
    case SEEK_END: from = file_.Size(); break;
    default: return AVERROR(EINVAL);
  }
  if (!from) return AVERROR(EIO);
  const int64_t target = av_sat_add64(*from, offset);
  if (target < 0) return AVERROR(EINVAL);
  position_ = target;
  zerosEnd_ = 0;
  return target;
}

}  // namespace drevo
