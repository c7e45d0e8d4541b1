// Preloaded into every program that writes a test clip, so that a clip has the same bytes wherever and whenever it is
// made. Encoders code differently on as many threads as they count processors (x264's frame threads, the slices of
// FFmpeg's MPEG encoders), so every program counts the same processors on any machine: the count of the machine on
// which the clips were first made, before it was fixed here, so that the tests' own figures still hold. Muxers write
// the time of day and random identifiers (Matroska's, MXF's and Ogg's, and GStreamer's too), so the time of day stands
// still and the random numbers are the same on every run.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <sched.h>
#include <stdint.h>
#include <sys/sysinfo.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

enum { kProcessors = 15 };

/// 2026-01-01, 00:00:00 UTC.
static const time_t kTimeOfDay = 1767225600;

// FFmpeg and x264 count the processors that a thread may run on.
int sched_getaffinity(pid_t pid, size_t size, cpu_set_t* set) {
  (void)pid;
  CPU_ZERO_S(size, set);
  for (int processor = 0; processor < kProcessors; ++processor) CPU_SET_S(processor, size, set);
  return 0;
}

int get_nprocs(void) { return kProcessors; }

int get_nprocs_conf(void) { return kProcessors; }

// x265 counts those that are online, unless libnuma tells it of nodes, which is then as good as absent.
long sysconf(int name) {
  if (name == _SC_NPROCESSORS_ONLN || name == _SC_NPROCESSORS_CONF) return kProcessors;
  static long (*next)(int);
  if (!next) next = (long (*)(int))dlsym(RTLD_NEXT, "sysconf");
  return next(name);
}

int numa_available(void) { return -1; }

// Clocks that measure intervals run on; only the time of day stands still.
int clock_gettime(clockid_t clock, struct timespec* time) {
  if (clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE) {
    time->tv_sec = kTimeOfDay;
    time->tv_nsec = 0;
    return 0;
  }
  static int (*next)(clockid_t, struct timespec*);
  if (!next) next = (int (*)(clockid_t, struct timespec*))dlsym(RTLD_NEXT, "clock_gettime");
  return next(clock, time);
}

int gettimeofday(struct timeval* restrict time, void* restrict zone) {
  (void)zone;
  time->tv_sec = kTimeOfDay;
  time->tv_usec = 0;
  return 0;
}

time_t time(time_t* now) {
  if (now) *now = kTimeOfDay;
  return kTimeOfDay;
}

// The same sequence of random numbers in every run; each differs from the one before, as a muxer that draws one
// identifier for each stream until they differ needs.
static uint32_t NextRandom(void) {
  static uint64_t state = 0x9e3779b97f4a7c15u;
  state = state * 6364136223846793005u + 1442695040888963407u;
  return (uint32_t)(state >> 32);
}

// FFmpeg's seeds for identifiers.
uint32_t av_get_random_seed(void) { return NextRandom(); }

// GLib's random numbers, for GStreamer's identifiers.

uint32_t g_random_int(void) { return NextRandom(); }

int32_t g_random_int_range(int32_t begin, int32_t end) {
  return end > begin ? begin + (int32_t)(NextRandom() % (uint32_t)(end - begin)) : begin;
}

double g_random_double(void) { return NextRandom() / 4294967296.0; }

double g_random_double_range(double begin, double end) { return begin + (end - begin) * g_random_double(); }
