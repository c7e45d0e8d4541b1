// Files and folders. Paths keep their case and have no length limit.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "drevo/records.h"
#include "drevo/result.h"

namespace drevo {

/// Owns a file descriptor.
class Descriptor {
 public:
  Descriptor() = default;
  /// Takes over `fd`; a negative one is none.
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Descriptor();

  int Get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

/// An open file. It has no position, so threads may read side by side.
class File {
 public:
  enum class Mode {
    kRead,
    kReadUnbuffered,  ///< Past the system's cache where it allows that: offsets, sizes and buffers are whole pages.
    kReadSequential,  ///< Tells the system to read well ahead.
    kCreate,          ///< For writing, created or emptied.
  };

  /// Closes the file before. Only regular files open: reading anything else could block beyond any abort.
  HRESULT Open(std::u16string_view path, Mode mode = Mode::kRead);
  void Close() { descriptor_ = {}; }
  bool IsOpen() const { return static_cast<bool>(descriptor_); }

  /// The size as it is now; nothing when the file is not open.
  std::optional<int64_t> Size() const;
  /// Of the file that was opened, whatever its path names now; nothing when it is not open.
  std::optional<struct FileStatus> Status() const;
  /// Fills `buffer` from `offset` on. kErrEndOfFile when the file ends first; `bytesRead` says how far it got.
  HRESULT ReadAt(int64_t offset, std::span<uint8_t> buffer, size_t* bytesRead = nullptr) const;
  /// As `ReadAt`, into one buffer after the other, with one system call where that is possible.
  HRESULT ReadScatteredAt(int64_t offset, std::span<const std::span<uint8_t>> buffers, size_t& bytesRead) const;
  HRESULT WriteAt(int64_t offset, std::span<const uint8_t> bytes) const;

 private:
  Descriptor descriptor_;
};

/// Reads all of a file. E_OUTOFMEMORY when it is larger than `maxBytes`.
HRESULT ReadWholeFile(std::u16string_view path, std::vector<uint8_t>& bytes, size_t maxBytes = INT32_MAX);
/// Puts a file with these bytes at `path` in one step: a reader sees the old contents or the new.
HRESULT ReplaceFile(std::u16string_view path, std::span<const uint8_t> bytes);
HRESULT RemoveFile(std::u16string_view path);

struct FileStatus {
  bool isFolder = false;
  bool isSpecial = false;  ///< Neither a file nor a folder: a pipe, a device or a socket, whose reading may block.
  int64_t size = 0;
  Time modified = 0;  ///< Since 1970.
  /// Which file this is, whatever name it goes by.
  uint64_t device = 0;
  uint64_t inode = 0;

  bool IsSameFileAs(const FileStatus& other) const { return device == other.device && inode == other.inode; }
};

/// Nothing when there is neither a file nor a folder at `path`.
std::optional<FileStatus> GetFileStatus(std::u16string_view path);

/// A file as it stood once: its status and its first bytes, by which a file cut short or grown since, whose bytes
/// stay where they were, is told from one written over. The file stays open, so that a look at it later costs no
/// search for its path, and finds the same file whatever the path names by then.
struct FileSnapshot {
  FileStatus status;
  std::vector<uint8_t> head;
  File file;
};
/// Nothing where there is no file at `path` or it cannot be read.
std::optional<FileSnapshot> TakeFileSnapshot(std::u16string_view path);
/// Whether `file` still begins with the bytes of `head` that its `size` leaves; false where it cannot be read.
bool StillBeginsWith(const File& file, std::span<const uint8_t> head, int64_t size);
inline bool PathExists(std::u16string_view path) { return GetFileStatus(path).has_value(); }

/// Why `path` could not be read, found without opening it: kErrFileNotFound; kErrPathNotFound when its folder is
/// missing too; E_ACCESSDENIED for a folder or a file that this process may not read. S_OK when none of these holds.
HRESULT CheckReadableFile(std::u16string_view path);

struct FolderEntry {
  std::u16string name;  ///< Without the folder.
  bool isFolder = false;
};

/// The entries of `folder` (the current one when empty) that match `pattern`, sorted by name without regard
/// to case; lower case comes first where that is all the difference. Throws std::bad_alloc where memory runs out.
std::vector<FolderEntry> ListFolder(std::u16string_view folder, std::u16string_view pattern = u"*");

/// Whether `name` fits `pattern`, in which '*' is any text, '?' any one character and "*.*" every name. Ignores case.
bool MatchesWildcards(std::u16string_view name, std::u16string_view pattern);

enum class Writing { kNo, kYes, kUnknown };

/// Whether any process has the file open for writing. Not known for another user's file or on a network share.
Writing IsBeingWritten(std::u16string_view path);
/// Whether the local file has a writer or, where the system cannot tell, has changed in the last two seconds.
bool IsGrowingLocalFile(std::u16string_view path);

}  // namespace drevo
