/*
 * Plays clips through the module's test host and times that play, or the opening, against a bare
 * loop over the same clip or a baseline clip. A host must be opened before it is played. Frame
 * numbers are checked inside the timed work, so a wrong frame ends the run with an exception.
 */
#include "play.h"

#include <unistd.h>

#include <fstream>
#include <stdexcept>

#include "bare_loop.h"
#include "compare.h"

namespace drevo::bench {

void Require(bool condition) {
  if (!condition) throw std::runtime_error("a benchmark did not get the frame that it asked for");
}

void Open(test::Host& host, const test::Path& clip, const std::string& options) {
  Require(host.OpenReader(clip, options) == S_OK);
}

void PlayThrough(test::Host& host, int frames, bool reverse) {
  const std::string hints = reverse ? "reverse=true" : "";
  // For 250 frames in reverse, step 0 asks for frame 249 and step 249 for frame 0.
  const auto nth = [&](int i) { return reverse ? frames - 1 - i : i; };
  // The indexed read puts the host back at its starting end, so one host can be played again round
  // after round.
  Require(host.AtIndex(nth(0), hints).Number() == nth(0));
  for (int i = 1; i < frames; ++i) Require(host.Next(hints).Number() == nth(i));
}

void CompareForward(benchmark::State& state, const test::Path& clip, int frames, const std::string& options,
                    const test::Path& baseline) {
  test::Host host;
  Open(host, clip, options);
  BareLoop bare(baseline.empty() ? clip : baseline);
  Compare(
      state, [&] { PlayThrough(host, frames, false); },
      [&] {
        // Goes back to the first picture, since an earlier round leaves the loop at the end.
        bare.At(0);
        for (int i = 1; i < frames; ++i) Require(bare.Next());
      });
}

void CompareOpen(benchmark::State& state, const test::Path& clip, const std::string& options,
                 const test::Path& baseline) {
  // How long an open takes rests on what the open before it left of the C library's heap.
  CompareSwapping(
      state,
      [&] {
        test::Host host;
        Open(host, clip, options);
        Require(host.Next().Number() == 0);
      },
      [&] { Require(BareLoop(baseline.empty() ? clip : baseline).Next()); });
}

double ResidentMegabytes() {
  size_t size = 0, resident = 0;
  // The first two fields count pages, not bytes: 25600 resident pages of 4096 bytes come out as
  // 100.
  std::ifstream("/proc/self/statm") >> size >> resident;
  return static_cast<double>(resident * getpagesize()) / (1 << 20);
}

}  // namespace drevo::bench
