#include "media/ffmpeg/file_input.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace drevo {
namespace {

/// What FFmpeg's own input of a file buffers.
constexpr int kBufferBytes = 32768;
/// What FFmpeg's own input of a file lets the files that a file names be read by, which its demuxers take over for
/// them: a local file reaches no network address through a playlist or a list of files.
constexpr char kProtocolWhitelist[] = "file,crypto,data";

}  // namespace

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
  if (count > 0) return static_cast<int>(count);
  if (result == kErrEndOfFile) return AVERROR_EOF;
  const std::optional<int64_t> next = unreadable_.NextReadable(file_, position_, [&] { return IsInterrupted(); });
  if (!next) return IsInterrupted() ? AVERROR_EXIT : AVERROR(EIO);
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
