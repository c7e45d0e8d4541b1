// The I/O through which FFmpeg's demuxers read a local file, in place of FFmpeg's own file protocol. FFmpeg's opening
// of a file that it reads itself closes the file's descriptor twice where memory for its buffered input runs out, and
// the second close may take a descriptor that another thread of the host has just been given; and its reads take a
// read that fails, as on a failing disk or a network mount, for the end of the file. Here the file is opened and closed
// by us, and the bytes that cannot be read read as zeros, which a demuxer passes over as it passes over any damaged
// bytes. The same holds for the files that a file names, which its demuxer opens by name through its context.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "media/ffmpeg/api.h"
#include "media/ffmpeg/owners.h"
#include "media/ffmpeg/unreadable_bytes.h"
#include "platform/os/file.h"

namespace drevo {

/// The path that FFmpeg's file protocol opens for `url`: the URL without "file:", or the name itself where it names no
/// protocol. Nothing where another protocol reads it ("concat:", "pipe:", "subfile,,...").
std::optional<std::string_view> FileProtocolPath(std::string_view url);

/// Whether FFmpeg's open of `url` with `format` (which may be null) reads the bytes of the name through the context's
/// I/O: not where the format, forced or told by the name alone, opens the files that it reads itself, as a sequence of
/// numbered images does.
bool ReadsThroughContextIo(const char* url, const AVInputFormat* format);

/// Has the demuxers of `fresh`, a context just allocated, open each plain local file that they name (the segments of
/// a playlist, the pictures of a numbered sequence, the media that an MOV file refers to) through a `FileInput` of its
/// own, under the context's interrupt and where its lists of protocols allow files; a pipe or a device they name is
/// refused with AVERROR(ENODEV). Everything else FFmpeg opens as it would: URLs, and the inputs of the contexts that a
/// demuxer makes and opens by name itself, which FFmpeg closes with a call that knows its own I/O alone (the files of
/// a list of files).
void OpenNamedFilesThroughFileInput(AVFormatContext& fresh);

/// One local file, read through one I/O context. For one thread at a time, as its format context is.
class FileInput {
 public:
  /// Opens the regular file at `path`, read under `interrupt`, which is polled before each read as FFmpeg polls its
  /// own. Null where the file does not open; throws std::bad_alloc.
  static std::unique_ptr<FileInput> Open(std::u16string_view path, AVIOInterruptCB interrupt);
  /// For `Open`.
  FileInput(File file, AVIOInterruptCB interrupt) : file_(std::move(file)), interrupt_(interrupt) {}

  /// For the format context's `pb`, which is closed before this goes.
  AVIOContext* Io() const { return io_.get(); }

  /// For a demuxer that opens a file by name: the I/O that stands for `input` until `Reclaim` takes it back.
  static AVIOContext* Lend(std::unique_ptr<FileInput> input) { return input.release()->Io(); }
  /// The input that `io` stands for, where `Lend` gave it out; null for any other I/O.
  static std::unique_ptr<FileInput> Reclaim(AVIOContext* io);

  /// Whether the last read found nothing that could be read from where it began up to the end of the file: the demuxer
  /// takes it for the end, and the bytes are there.
  bool HasFailed() const { return failed_; }
  /// Whether any read so far met bytes that could not be read, whether zeros stood in for them or it failed.
  bool HasMetUnreadableBytes() const { return metUnreadable_; }

 private:
  static int ReadPacket(void* self, uint8_t* buffer, int size);
  static int64_t SeekTo(void* self, int64_t offset, int whence);
  /// As FFmpeg's file protocol answers: the count read, AVERROR_EOF at the end, AVERROR_EXIT once interrupted.
  int Read(std::span<uint8_t> buffer);
  /// Also the size, for AVSEEK_SIZE.
  int64_t Seek(int64_t offset, int whence);
  bool IsInterrupted() const { return interrupt_.callback && interrupt_.callback(interrupt_.opaque); }

  File file_;
  const AVIOInterruptCB interrupt_;
  UnreadableBytes unreadable_;
  int64_t position_ = 0;  ///< Of the byte that the next read gives.
  int64_t zerosEnd_ = 0;  ///< Zeros stand in for the bytes from `position_` to here.
  bool failed_ = false;
  bool metUnreadable_ = false;
  AVIOContextPtr io_;
};

}  // namespace drevo
