/*
 * Stands in for the C library's reading and path calls, and passes each one on, cuts it short,
 * fails it or holds it up first. Two independent sets of shared state steer this: the stretch of
 * one file behind `armed`, and the hanging folder behind `mountArmed`. The classes only fill in
 * that state and then set its flag, so a thread that sees the flag also sees the data. The reading
 * functions at the end consult `Readable` and the path functions `WaitForMount`, before they call
 * the real function that `Next` finds.
 */
#include "support/failing_reads.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

namespace drevo::test {
namespace {

/// What fails, or is slow. Written only while `armed` is false, and read only after it was seen true.
struct Stretch {
  // Device and inode name the file itself, so a descriptor matches through whichever path or link
  // it was opened.
  dev_t device = 0;
  ino_t inode = 0;
  uint64_t from = 0;
  uint64_t to = 0;
  std::chrono::milliseconds delay{0};  ///< Of the one slow read; none where reads fail.
};

Stretch stretch;
std::atomic<bool> armed = false;
// No constructor sets this back, so it runs on across the objects of one program; a test that
// wants its own count compares with the value before.
std::atomic<uint64_t> failures = 0;
// `slowing` is set as the wait begins and `slowed` once it is over, whether the delay ran out or
// `End` cut it short.
std::atomic<bool> slowing = false;
std::atomic<bool> slowed = false;
/// Ends the wait of the slow read early.
std::mutex endMutex;
std::condition_variable endChanged;
// Guarded by `endMutex`. It stays true until the next SlowRead is made, so an `End` that comes
// before the read is not lost.
bool ended = false;

// Takes the file's identity once, here, so the file has to exist already; if it cannot be found,
// this throws before any state changes. A `delay` of zero makes the stretch fail, a longer one
// makes it slow.
void Arm(const Path& file, uint64_t from, uint64_t to, std::chrono::milliseconds delay) {
  struct stat status;
  if (stat(file.c_str(), &status) != 0) throw std::runtime_error("cannot find " + file.string());
  if (armed.exchange(false)) throw std::logic_error("only one stretch fails at a time");
  stretch = {status.st_dev, status.st_ino, from, to, delay};
  // Released last, and paired with the acquiring load in `Readable`: a thread that sees true sees
  // the whole stretch.
  armed.store(true, std::memory_order_release);
}

template <class Function>
Function* Next(const char* name) {
  // RTLD_NEXT skips this program's own definition. Calling the function by its plain name would
  // come back to the replacement and recurse without end.
  return reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
}

/// How many of the `count` bytes at `offset` of `fd` can be read: all of them for another file; -1 where the first
/// one lies in the stretch.
ssize_t Readable(int fd, uint64_t offset, size_t count) {
  // A read of no bytes is passed on even inside the stretch, since it has no first byte that could
  // fail.
  if (!armed.load(std::memory_order_acquire) || count == 0) return static_cast<ssize_t>(count);
  struct stat status;
  // Where `fstat` fails, as on a closed descriptor, the real call is left to report the error.
  // `fstat` is not replaced here, so this does not re-enter.
  if (fstat(fd, &status) != 0 || status.st_dev != stretch.device || status.st_ino != stretch.inode) {
    return static_cast<ssize_t>(count);
  }
  if (stretch.delay.count() > 0) {
    // The first read that begins in the stretch is slow, once.
    if (offset >= stretch.from && offset < stretch.to && armed.exchange(false)) {
      // Several threads may get this far together, but the exchange gives true to one alone. The
      // stretch is disarmed before the wait, so reads by other threads go on at full speed
      // meanwhile.
      slowing.store(true);
      std::unique_lock lock(endMutex);
      // The condition is tested before sleeping, so the read does not wait at all if `End` has
      // already been called.
      endChanged.wait_for(lock, stretch.delay, [] { return ended; });
      slowed.store(true);
    }
    return static_cast<ssize_t>(count);
  }
  if (offset >= stretch.from && offset < stretch.to) {
    failures.fetch_add(1, std::memory_order_relaxed);
    return -1;
  }
  // With a stretch of [1000, 2000), a read of 300 bytes at 900 gets 100, and the next one, at
  // 1000, fails. A read of 300 at 700 ends just before the stretch and stays whole.
  if (offset < stretch.from && offset + count > stretch.from) return static_cast<ssize_t>(stretch.from - offset);
  return static_cast<ssize_t>(count);
}

// The buffers are filled from one continuous range of the file, so their sum is what `Readable`
// has to judge.
size_t Total(const iovec* vectors, int count) {
  size_t total = 0;
  for (int i = 0; i < count; ++i) total += vectors[i].iov_len;
  return total;
}

/// Reads what can be read of the scattered buffers, one after the other.
ssize_t ReadScattered(int fd, const iovec* vectors, int count, off_t offset) {
  // The real function, not the replacement below: the range is judged once for all buffers, and
  // would otherwise be judged again for each.
  static auto* const realPread = Next<ssize_t(int, void*, size_t, off_t)>("pread");
  const ssize_t readable = Readable(fd, offset, Total(vectors, count));
  if (readable < 0) {
    errno = EIO;
    return -1;
  }
  ssize_t done = 0;
  for (int i = 0; i < count && done < readable; ++i) {
    // Two buffers of 100 bytes with 150 readable are asked for 100 and then 50.
    const size_t size = std::min<size_t>(vectors[i].iov_len, readable - done);
    const ssize_t got = realPread(fd, vectors[i].iov_base, size, offset + done);
    // An error after some bytes have arrived reports those bytes, as a short read; only an error
    // on the first read is passed on, with the `errno` it set.
    if (got < 0) return done > 0 ? done : got;
    done += got;
    // A short answer, as at the end of the file, ends the loop. Filling the next buffer would
    // leave a gap in this one.
    if (static_cast<size_t>(got) < size) break;
  }
  return done;
}

/// The folder whose paths hang, with '/' at its end. Written only while `mountArmed` is false.
std::string mount;
// Set after `mount` and `mountDelay` are written, with the same release and acquire pairing as
// `armed`.
std::atomic<bool> mountArmed = false;
std::atomic<bool> mountBegun = false;
std::atomic<int> mountWaiting = 0;
std::chrono::milliseconds mountDelay{0};
std::mutex mountMutex;
std::condition_variable mountChanged;
bool mountEnded = false;

/// Waits while `path` lies in the folder that hangs.
void WaitForMount(const char* path) {
  if (!mountArmed.load(std::memory_order_acquire) || !path) return;
  const std::string_view name(path);
  // The '/' at the end keeps "/a/clips2/x" out when "/a/clips/" hangs; the second comparison lets
  // in the folder itself, "/a/clips". Paths are compared as text, so a caller has to spell them in
  // the absolute, normalised form that `mount` holds.
  if (!name.starts_with(mount) && name != std::string_view(mount).substr(0, mount.size() - 1)) return;
  std::unique_lock lock(mountMutex);
  // Tested under the lock, so a call that comes after `End` neither counts as waiting nor sets
  // `mountBegun`.
  if (mountEnded) return;
  ++mountWaiting;
  mountBegun = true;
  // Each call waits for up to the full delay of its own, counted from when it arrived.
  mountChanged.wait_for(lock, mountDelay, [] { return mountEnded; });
  --mountWaiting;
}

}  // namespace

FailingReads::FailingReads(const Path& file, uint64_t from, uint64_t to) { Arm(file, from, to, {}); }

FailingReads::~FailingReads() { armed.store(false, std::memory_order_release); }

uint64_t FailingReads::Failures() { return failures.load(std::memory_order_relaxed); }

SlowRead::SlowRead(const Path& file, uint64_t from, uint64_t to, std::chrono::milliseconds delay) {
  // A delay of zero would be taken by `Readable` for a stretch that fails.
  if (delay.count() <= 0) throw std::logic_error("a slow read takes some time");
  // The marks of an earlier slow read are cleared before `Arm`, because a read on another thread
  // may come as soon as the stretch is armed.
  slowing.store(false);
  slowed.store(false);
  {
    const std::scoped_lock lock(endMutex);
    ended = false;
  }
  Arm(file, from, to, delay);
}

void SlowRead::End() {
  {
    const std::scoped_lock lock(endMutex);
    // Changed under the mutex, so that it cannot fall between the waiting thread's test and its
    // sleep, where the notification would be missed.
    ended = true;
  }
  endChanged.notify_all();
}

SlowRead::~SlowRead() { armed.store(false, std::memory_order_release); }

bool SlowRead::Begun() { return slowing.load(); }

bool SlowRead::Happened() { return slowed.load(); }

HangingMount::HangingMount(const Path& folder, std::chrono::milliseconds delay) {
  if (mountArmed.exchange(false)) throw std::logic_error("only one mount hangs at a time");
  // Made absolute and freed of "." and ".." so that the comparison by text in `WaitForMount` has
  // one spelling to match.
  mount = std::filesystem::absolute(folder).lexically_normal().string();
  if (!mount.ends_with('/')) mount += '/';
  mountDelay = delay;
  mountBegun = false;
  {
    const std::scoped_lock lock(mountMutex);
    mountEnded = false;
  }
  mountArmed.store(true, std::memory_order_release);
}

HangingMount::~HangingMount() {
  // Wakes the calls that still wait, which would otherwise sit out their delay.
  End();
  mountArmed.store(false, std::memory_order_release);
}

void HangingMount::End() {
  {
    const std::scoped_lock lock(mountMutex);
    mountEnded = true;
  }
  mountChanged.notify_all();
}

bool HangingMount::Begun() { return mountBegun.load(); }

int HangingMount::Waiting() { return mountWaiting.load(); }

}  // namespace drevo::test

// The C library's own calls, for every file but the one that fails. They are seen outside the program, so that they
// take the library's place for the module that it loads.
#define DREVO_INTERPOSED __attribute__((visibility("default")))
extern "C" {

DREVO_INTERPOSED ssize_t read(int fd, void* buffer, size_t count) {
  static auto* const real = drevo::test::Next<ssize_t(int, void*, size_t)>("read");
  // Tested first to spare ordinary reads the extra `lseek`.
  if (!drevo::test::armed.load(std::memory_order_acquire)) return real(fd, buffer, count);
  const off_t offset = lseek(fd, 0, SEEK_CUR);
  // Pipes and sockets have no position, so they cannot be the file with the stretch.
  if (offset < 0) return real(fd, buffer, count);
  const ssize_t readable = drevo::test::Readable(fd, offset, count);
  if (readable < 0) {
    errno = EIO;
    return -1;
  }
  return real(fd, buffer, readable);
}

DREVO_INTERPOSED ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
  static auto* const real = drevo::test::Next<ssize_t(int, void*, size_t, off_t)>("pread");
  const ssize_t readable = drevo::test::Readable(fd, offset, count);
  if (readable < 0) {
    errno = EIO;
    return -1;
  }
  return real(fd, buffer, readable, offset);
}

DREVO_INTERPOSED ssize_t pread64(int fd, void* buffer, size_t count, off_t offset) {
  return pread(fd, buffer, count, offset);
}

DREVO_INTERPOSED ssize_t preadv(int fd, const iovec* vectors, int count, off_t offset) {
  static auto* const real = drevo::test::Next<ssize_t(int, const iovec*, int, off_t)>("preadv");
  // While a stretch is armed, scattered reads of every file are made as a series of `pread` calls;
  // `Readable` then leaves those of other files whole.
  if (!drevo::test::armed.load(std::memory_order_acquire)) return real(fd, vectors, count, offset);
  return drevo::test::ReadScattered(fd, vectors, count, offset);
}

DREVO_INTERPOSED ssize_t preadv64(int fd, const iovec* vectors, int count, off_t offset) {
  return preadv(fd, vectors, count, offset);
}

DREVO_INTERPOSED int open(const char* path, int flags, ...) {
  static auto* const real = drevo::test::Next<int(const char*, int, ...)>("open");
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list arguments;
    va_start(arguments, flags);
    mode = va_arg(arguments, mode_t);
    va_end(arguments);
  }
  drevo::test::WaitForMount(path);
  // The mode is passed on even when it is 0 and nothing is created, as it is ignored then.
  return real(path, flags, mode);
}

DREVO_INTERPOSED int open64(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = flags & (O_CREAT | O_TMPFILE) ? va_arg(arguments, mode_t) : 0;
  va_end(arguments);
  return open(path, flags, mode);
}

DREVO_INTERPOSED int stat(const char* path, struct stat* status) {
  static auto* const real = drevo::test::Next<int(const char*, struct stat*)>("stat");
  drevo::test::WaitForMount(path);
  return real(path, status);
}

// The 64-bit variant looks up its own real function, because the two calls fill different
// structure types.
DREVO_INTERPOSED int stat64(const char* path, struct stat64* status) {
  static auto* const real = drevo::test::Next<int(const char*, struct stat64*)>("stat64");
  drevo::test::WaitForMount(path);
  return real(path, status);
}

DREVO_INTERPOSED int lstat(const char* path, struct stat* status) {
  static auto* const real = drevo::test::Next<int(const char*, struct stat*)>("lstat");
  drevo::test::WaitForMount(path);
  return real(path, status);
}

DREVO_INTERPOSED int lstat64(const char* path, struct stat64* status) {
  static auto* const real = drevo::test::Next<int(const char*, struct stat64*)>("lstat64");
  drevo::test::WaitForMount(path);
  return real(path, status);
}

DREVO_INTERPOSED int access(const char* path, int mode) {
  static auto* const real = drevo::test::Next<int(const char*, int)>("access");
  drevo::test::WaitForMount(path);
  return real(path, mode);
}
}
