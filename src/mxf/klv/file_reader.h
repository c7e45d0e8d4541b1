// The bytes of one MXF file, addressed as the file addresses them itself: from the end of its run-in.
#pragma once

#include <span>
#include <utility>
#include <vector>

#include "core/blob.h"
#include "platform/os/file.h"

namespace drevo::mxf {

/// The values of "mxf.open_file_flags" that mean something here.
inline constexpr uint32_t kOpenUnbuffered = 0x20000000;  ///< Only on its own.
inline constexpr uint32_t kOpenSequential = 0x08000000;

/// For one thread at a time.
class CFileReader {
 public:
  /// While one lives, a read of a few bytes takes the bytes behind them too and the reads that follow come out of
  /// them: a walk through the headers of the items of a file, which lie a few bytes apart between the values that it
  /// steps over, then makes one read where it would make several.
  class ReadAhead {
   public:
    explicit ReadAhead(CFileReader& file) : file_(file), was_(std::exchange(file.readsAhead_, true)) {}
    /// Reads after the open come straight from the file, and the bytes read ahead for it are let go.
    ~ReadAhead() {
      file_.readsAhead_ = was_;
      if (!file_.unbuffered_) file_.windowBytes_ = 0;
    }
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

   private:
    CFileReader& file_;
    const bool was_;
  };

  /// kErrSharingViolation for a file that is known to be still written.
  HRESULT Open(std::u16string_view path, uint32_t flags = 0);
  void SkipRunIn(int64_t bytes) { runIn_ = bytes; }
  int64_t RunIn() const { return runIn_; }

  /// As it was at the open, without the run-in.
  int64_t Size() const { return fileSize_ - runIn_; }

  /// Both answer kErrEndOfFile when the file ends first, and count the bytes that were there.
  HRESULT Read(int64_t offset, std::span<uint8_t> buffer, size_t* bytesRead = nullptr);
  HRESULT ReadScattered(int64_t offset, std::span<const std::span<uint8_t>> buffers, size_t& bytesRead);

  /// Reads `count` bytes, or as many as the file has; never allocates more than that.
  HRESULT ReadUpTo(int64_t offset, int64_t count, std::vector<uint8_t>& bytes);

 private:
  /// Whether a read of `count` bytes comes through the window.
  bool ReadsThroughWindow(size_t count) const;
  /// Makes the window hold `count` bytes from the file position `position` on, or up to the end of the file.
  HRESULT MoveWindow(int64_t position, size_t count);
  std::span<const uint8_t> WindowFrom(int64_t position) const;

  File file_;
  int64_t fileSize_ = 0;
  int64_t runIn_ = 0;

  /// Past the system's cache only whole pages can be read, so all bytes come through this window; while reading
  /// ahead, the headers do.
  bool unbuffered_ = false;
  bool readsAhead_ = false;
  CBLOBHolder<CVirtualAlloc> window_;
  int64_t windowStart_ = 0;
  size_t windowBytes_ = 0;
};

}  // namespace drevo::mxf
