/*
 * Turns UTF-16 paths into system calls on files and folders, and their errors into results or
 * empty answers. Both OpenPath overloads lead to one open call; File::Open adds the checks, and
 * the reads and writes then name their own offsets, so no shared file position ties them together.
 * Snapshots, whole-file reads and replacement build on File. The test for a growing file asks the
 * kernel for a lease first and falls back on the time of the last change.
 */
#include "platform/os/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <new>
#include <string_view>

#include "platform/com/errors.h"
#include "platform/os/process.h"
#include "platform/sync/clock.h"
#include "platform/text/case.h"
#include "platform/text/format.h"
#include "platform/text/utf.h"

namespace drevo {
namespace {

// The process's umask takes bits away from this: with 022 a new file gets 0644.
constexpr mode_t kNewFileMode = 0666;

struct CloseFolder {
  void operator()(DIR* folder) const { closedir(folder); }
};
using FolderListing = std::unique_ptr<DIR, CloseFolder>;

// Times become ticks of 100 ns, and what is finer is cut off: 1 s and 250 ns give kSecond + 2.
FileStatus StatusOf(const struct stat& status) {
  constexpr int kNanosecondsPerTick = 100;
  return FileStatus{
      S_ISDIR(status.st_mode), !S_ISDIR(status.st_mode) && !S_ISREG(status.st_mode),
      status.st_size,          status.st_mtim.tv_sec * kSecond + status.st_mtim.tv_nsec / kNanosecondsPerTick,
      status.st_dev,           status.st_ino};
}

/// Without O_NONBLOCK, opening a named pipe would wait for its other end.
Descriptor OpenPath(std::u16string_view path, int flags) {
  return Descriptor(open(ToUtf8(path).c_str(), flags | O_CLOEXEC | O_NONBLOCK, kNewFileMode));
}

Descriptor OpenPath(std::u16string_view path, File::Mode mode) {
  if (mode == File::Mode::kCreate) return OpenPath(path, O_WRONLY | O_CREAT | O_TRUNC);
  if (mode == File::Mode::kReadUnbuffered) {
    // Some file systems refuse O_DIRECT; the file is then opened for plain reading.
    if (Descriptor direct = OpenPath(path, O_RDONLY | O_DIRECT)) return direct;
  }
  return OpenPath(path, O_RDONLY);
}

}  // namespace

Descriptor::~Descriptor() {
  // Zero is a valid descriptor, and one that was moved from holds -1, so each is closed once.
  if (fd_ >= 0) close(fd_);
}

// The old file is closed first, so after a failure none is open. The type is checked on the
// descriptor rather than the path, which could name something else by then.
HRESULT File::Open(std::u16string_view path, Mode mode) {
  Close();
  Descriptor opened = OpenPath(path, mode);
  struct stat status;
  if (!opened || fstat(opened.Get(), &status) != 0) return ResultFromErrno();
  if (!S_ISREG(status.st_mode)) return E_ACCESSDENIED;
  if (mode == Mode::kReadSequential) posix_fadvise(opened.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  descriptor_ = std::move(opened);
  return S_OK;
}

std::optional<int64_t> File::Size() const {
  struct stat status;
  if (fstat(descriptor_.Get(), &status) != 0) return std::nullopt;
  return status.st_size;
}

std::optional<FileStatus> File::Status() const {
  struct stat status;
  if (fstat(descriptor_.Get(), &status) != 0) return std::nullopt;
  return StatusOf(status);
}

// One pread may bring less than was asked for, so it is repeated until the buffer is full, the
// file ends or an error comes. An empty buffer gives S_OK without a read.
HRESULT File::ReadAt(int64_t offset, std::span<uint8_t> buffer, size_t* bytesRead) const {
  HRESULT result = S_OK;
  size_t done = 0;
  while (done < buffer.size() && result == S_OK) {
    const ssize_t count =
        TEMP_FAILURE_RETRY(pread(descriptor_.Get(), buffer.data() + done, buffer.size() - done, offset + done));
    if (count > 0) {
      done += count;
    } else {
      // An unbuffered file refuses the odd offset that follows its last, short block.
      result = count == 0 || (done > 0 && errno == EINVAL) ? kErrEndOfFile : ResultFromErrno();
    }
  }
  if (bytesRead) *bytesRead = done;
  return result;
}

// A failed preadv counts as 0 bytes, and the loop then does all the work and finds the real error.
// Example: of two buffers of 4096 bytes, 5000 bytes arrive. The first is full and skipped; for the
// second, `end` is 8192, so its last 3192 bytes are read from offset + 5000.
HRESULT File::ReadScatteredAt(int64_t offset, std::span<const std::span<uint8_t>> buffers, size_t& bytesRead) const {
  std::vector<iovec> vectors;
  vectors.reserve(buffers.size());
  for (const std::span<uint8_t> buffer : buffers) vectors.push_back({buffer.data(), buffer.size()});
  bytesRead = std::max<ssize_t>(preadv(descriptor_.Get(), vectors.data(), static_cast<int>(vectors.size()), offset), 0);

  // Whatever that left undone, for whatever reason, is read buffer by buffer.
  size_t end = 0;
  for (const std::span<uint8_t> buffer : buffers) {
    end += buffer.size();
    if (bytesRead >= end) continue;
    size_t count = 0;
    const HRESULT result = ReadAt(offset + bytesRead, buffer.last(end - bytesRead), &count);
    bytesRead += count;
    if (Failed(result)) return result;
  }
  return S_OK;
}

HRESULT File::WriteAt(int64_t offset, std::span<const uint8_t> bytes) const {
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t count =
        TEMP_FAILURE_RETRY(pwrite(descriptor_.Get(), bytes.data() + done, bytes.size() - done, offset + done));
    if (count < 0) return ResultFromErrno();
    done += count;
  }
  return S_OK;
}

HRESULT ReadWholeFile(std::u16string_view path, std::vector<uint8_t>& bytes, size_t maxBytes) {
  bytes.clear();
  File file;
  if (const HRESULT result = file.Open(path); Failed(result)) return result;
  const size_t size = file.Size().value_or(0);
  if (size > maxBytes) return E_OUTOFMEMORY;
  bytes.resize(size);
  size_t bytesRead = 0;
  const HRESULT result = file.ReadAt(0, bytes, &bytesRead);
  // The file may have been cut short since its size was taken; only what was read is kept, and
  // that counts as success.
  bytes.resize(bytesRead);
  return result == kErrEndOfFile ? S_OK : result;
}

HRESULT ReplaceFile(std::u16string_view path, std::span<const uint8_t> bytes) {
  // The temporary file lies in the same folder, since rename works only within one file system.
  // The thread id keeps threads that replace the same path from sharing it: "a.cfg" on thread 42
  // goes through "a.cfg.42.tmp".
  const std::u16string temporary = std::u16string(path) + FormatWide(".%u.tmp", CurrentThreadId());
  File file;
  HRESULT result = file.Open(temporary, File::Mode::kCreate);
  if (Failed(result)) return result;
  result = file.WriteAt(0, bytes);
  if (Succeeded(result) && rename(ToUtf8(temporary).c_str(), ToUtf8(path).c_str()) != 0) result = ResultFromErrno();
  if (Failed(result)) RemoveFile(temporary);
  return result;
}

HRESULT RemoveFile(std::u16string_view path) { return unlink(ToUtf8(path).c_str()) == 0 ? S_OK : ResultFromErrno(); }

std::optional<FileStatus> GetFileStatus(std::u16string_view path) {
  struct stat status;
  if (stat(ToUtf8(path).c_str(), &status) != 0) return std::nullopt;
  return StatusOf(status);
}

namespace {

/// Enough of a container's first bytes to hold its headers and its first packets.
constexpr size_t kSnapshotHeadBytes = 64 * 1024;

}  // namespace

std::optional<FileSnapshot> TakeFileSnapshot(std::u16string_view path) {
  FileSnapshot snapshot;
  if (Failed(snapshot.file.Open(path))) return std::nullopt;
  // Asked of the open file, so that status and head describe the same one even if the path is
  // given to another meanwhile.
  const std::optional<FileStatus> status = snapshot.file.Status();
  if (!status) return std::nullopt;
  snapshot.status = *status;
  snapshot.head.resize(static_cast<size_t>(std::clamp<int64_t>(status->size, 0, kSnapshotHeadBytes)));
  size_t read = 0;
  snapshot.file.ReadAt(0, snapshot.head, &read);
  snapshot.head.resize(read);
  return snapshot;
}

bool StillBeginsWith(const File& file, std::span<const uint8_t> head, int64_t size) {
  // A file cut to 1000 bytes is compared by its first 1000 only, a grown one by the whole head.
  // With size 0 nothing is compared and the answer is true.
  std::vector<uint8_t> now(static_cast<size_t>(std::clamp<int64_t>(size, 0, static_cast<int64_t>(head.size()))));
  size_t read = 0;
  file.ReadAt(0, now, &read);
  return read == now.size() && std::equal(now.begin(), now.end(), head.begin());
}

HRESULT CheckReadableFile(std::u16string_view path) {
  const std::string name = ToUtf8(path);
  struct stat status;
  if (stat(name.c_str(), &status) != 0) {
    const int error = errno;
    if (error != ENOENT) return ResultFromErrno(error);
    const std::filesystem::path folder = std::filesystem::path(name).parent_path();
    // A bare name such as "a.mkv" has no parent path; its folder is the current one, so only the
    // file can be missing.
    return folder.empty() || stat(folder.c_str(), &status) == 0 ? kErrFileNotFound : kErrPathNotFound;
  }
  if (S_ISDIR(status.st_mode)) return E_ACCESSDENIED;
  return access(name.c_str(), R_OK) == 0 ? S_OK : ResultFromErrno();
}

// With the system's own calls: the standard library's iteration of a folder ends the process where memory runs out,
// as it makes each entry's path inside a function that may not throw.
std::vector<FolderEntry> ListFolder(std::u16string_view folder, std::u16string_view pattern) {
  std::vector<FolderEntry> entries;
  const FolderListing listing(opendir(folder.empty() ? "." : ToUtf8(folder).c_str()));
  if (!listing) {
    if (errno == ENOMEM) throw std::bad_alloc();
    return entries;
  }
  while (const dirent* entry = readdir(listing.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::u16string wide = ToUtf16(name);
    if (!MatchesWildcards(wide, pattern)) continue;
    // A link counts as what it leads to, and one that leads nowhere as a file.
    bool isFolder = entry->d_type == DT_DIR;
    // Some file systems do not report the type of an entry. fstatat without flags follows links,
    // and looks the name up in the folder already open.
    if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
      struct stat status;
      isFolder = fstatat(dirfd(listing.get()), entry->d_name, &status, 0) == 0 && S_ISDIR(status.st_mode);
    }
    entries.push_back({std::move(wide), isFolder});
  }
  std::ranges::sort(entries, [](const FolderEntry& a, const FolderEntry& b) {
    const int order = CompareNoCase(a.name, b.name);
    // Where only case differs, the greater code goes first: 'a' is 0x61 and 'A' is 0x41, so "a"
    // precedes "A".
    return order != 0 ? order < 0 : a.name > b.name;
  });
  return entries;
}

bool MatchesWildcards(std::u16string_view name, std::u16string_view pattern) {
  if (pattern == u"*.*") return true;
  // On a mismatch only the last '*' needs to take one more character.
  size_t afterStar = pattern.npos;
  size_t starEnd = 0;
  size_t p = 0;
  for (size_t n = 0; n < name.size();) {
    if (p < pattern.size() && pattern[p] == '*') {
      afterStar = ++p;
      starEnd = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || ToLower(pattern[p]) == ToLower(name[n]))) {
      ++p;
      ++n;
    } else if (afterStar != pattern.npos) {
      p = afterStar;
      n = ++starEnd;
    } else {
      return false;
    }
  }
  // The name is used up; what is left of the pattern must be stars, which may stand for nothing.
  return pattern.find_first_not_of('*', p) == pattern.npos;
}

Writing IsBeingWritten(std::u16string_view path) {
  // The kernel grants a read lease only on a file that nobody has open for writing. Should a writer turn up while we
  // hold it, we are sent a signal: make that one which is ignored by default, since SIGIO would end the host.
  const Descriptor file = OpenPath(path, O_RDONLY);
  if (!file || fcntl(file.Get(), F_SETSIG, SIGURG) != 0) return Writing::kUnknown;
  // EAGAIN reports a conflicting open. Other errors tell nothing about writers, so the caller must
  // judge by other means.
  if (fcntl(file.Get(), F_SETLEASE, F_RDLCK) != 0) return errno == EAGAIN ? Writing::kYes : Writing::kUnknown;
  // Only the grant matters. The lease is given back at once, since a writer's open would have to
  // wait for it.
  fcntl(file.Get(), F_SETLEASE, F_UNLCK);
  return Writing::kNo;
}

bool IsGrowingLocalFile(std::u16string_view path) {
  const std::optional<FileStatus> status = GetFileStatus(path);
  // A pipe has no size.
  if (!status || status->isFolder || status->size == 0) return false;
  if (const Writing writing = IsBeingWritten(path); writing != Writing::kUnknown) return writing == Writing::kYes;
  // Both times count from 1970. A file changed 1.5 s ago counts as growing, one changed 3 s ago
  // does not; a time in the future gives a negative difference and counts as growing too.
  return std::chrono::system_clock::now().time_since_epoch() - Ticks(status->modified) < std::chrono::seconds(2);
}

}  // namespace drevo
