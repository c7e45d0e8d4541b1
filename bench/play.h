// What the whole-product benchmarks share: frames taken through the module, each checked by its number, and forward
// play set against the bare loop.
#pragma once

#include <benchmark/benchmark.h>

#include "system/host.h"

namespace drevo::bench {

/// Throws where a benchmark did not get what it asked for, so that a wrong frame cannot pass for a fast one.
void Require(bool condition);

/// `options` are the reader's, as name=value pairs.
void Open(test::Host& host, const test::Path& clip, const std::string& options = "");

/// Every picture of a clip of `frames`, by index from its first or its last, forwards or backwards.
void PlayThrough(test::Host& host, int frames, bool reverse);

/// Forward play of every picture through the module, opened with the reader's `options` (name=value pairs), against
/// the bare loop of bare_loop.h.
/// `baseline` is what the bare loop reads, where FFmpeg cannot read `clip`.
void CompareForward(benchmark::State& state, const test::Path& clip, int frames, const std::string& options = "",
                    const test::Path& baseline = {});

/// Opening the clip with the reader's `options`, taking its first frame and closing it again through the module,
/// against the bare loop's open and first picture. Both sides include the closing, and ours the creation of the reader.
void CompareOpen(benchmark::State& state, const test::Path& clip, const std::string& options = "",
                 const test::Path& baseline = {});

/// The process's resident memory.
double ResidentMegabytes();

}  // namespace drevo::bench
