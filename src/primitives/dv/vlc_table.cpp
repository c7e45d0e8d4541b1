/*
 * Numbers the code words at compile time, writes them as two sources, one for words of up to 9
 * bits and one for longer ones, and expands sources into directly indexed tables. MakeSource
 * assigns the codes in order, and FillLevel spreads each word over all the indices that begin with
 * it. The built-in table takes this path in constant evaluation, while BuildDvVlcTable takes it at
 * run time with the caller's sources.
 */
#include "primitives/dv/vlc_table.h"

#include <algorithm>
#include <array>

namespace drevo {
namespace {

// Stands for both run and amplitude. As a run it lies beyond the 64 positions of a block and still
// fits the entry's uint8_t.
constexpr int kEndOfBlock = 100;

/// A word with an amplitude stands for two, the positive one first.
struct CodeWord {
  int length;
  int run;
  int amplitude;
};

/// The code of IEC 61834-2. It is canonical: each word is the one before plus 1, so the lengths say it all.
// clang-format off
constexpr CodeWord kCodeWords[] = {
    {3, 0, 1},
    {4, 0, 2}, {4, kEndOfBlock, kEndOfBlock},
    {5, 1, 1}, {5, 0, 3}, {5, 0, 4},
    {6, 2, 1}, {6, 1, 2}, {6, 0, 5}, {6, 0, 6},
    {7, 3, 1}, {7, 4, 1}, {7, 0, 7}, {7, 0, 8},
    {8, 5, 1}, {8, 6, 1}, {8, 2, 2}, {8, 1, 3}, {8, 1, 4}, {8, 0, 9}, {8, 0, 10}, {8, 0, 11},
    {9, 7, 1}, {9, 8, 1}, {9, 9, 1}, {9, 10, 1}, {9, 3, 2}, {9, 4, 2}, {9, 2, 3}, {9, 1, 5},
    {9, 1, 6}, {9, 1, 7}, {9, 0, 12}, {9, 0, 13}, {9, 0, 14}, {9, 0, 15}, {9, 0, 16}, {9, 0, 17},
    {10, 11, 1}, {10, 12, 1}, {10, 13, 1}, {10, 14, 1}, {10, 5, 2}, {10, 6, 2}, {10, 3, 3}, {10, 4, 3},
    {10, 2, 4}, {10, 2, 5}, {10, 1, 8}, {10, 0, 18}, {10, 0, 19}, {10, 0, 20}, {10, 0, 21}, {10, 0, 22},
    {11, 5, 3}, {11, 3, 4}, {11, 3, 5}, {11, 2, 6}, {11, 1, 9}, {11, 1, 10}, {11, 1, 11}, {11, 0, 0},
    {11, 1, 0},
    {12, 6, 3}, {12, 4, 4}, {12, 3, 6}, {12, 1, 12}, {12, 1, 13}, {12, 1, 14}, {12, 2, 0}, {12, 3, 0},
    {12, 4, 0}, {12, 5, 0},
    {13, 7, 2}, {13, 8, 2}, {13, 9, 2}, {13, 10, 2}, {13, 7, 3}, {13, 8, 3}, {13, 4, 5}, {13, 3, 7},
    {13, 2, 7}, {13, 2, 8}, {13, 2, 9}, {13, 2, 10}, {13, 2, 11}, {13, 1, 15}, {13, 1, 16}, {13, 1, 17},
};
// clang-format on

/// The words are followed by these: 1111110 and a run of 6 bits, without a coefficient.
constexpr int kRunWordLength = 13;
constexpr int kRunWords = 64;
// Runs 0 to 5 without a coefficient have words of 11 or 12 bits above. Outside 6 to 61 a run word
// is recorded with run 0, unless `everyRun` is set.
constexpr int kFirstStandardRun = 6;
constexpr int kLastStandardRun = 61;

constexpr size_t kSourceHeader = 3;

/// The source of the level that holds the words behind a prefix of `prefixBits`, in `kWords` words.
template <size_t kWords>
constexpr std::array<int32_t, kWords> MakeSource(int prefixBits, bool everyRun) {
  std::array<int32_t, kWords> source = {kDvVlcIndexBits, 1, kDvVlcIndexBits};
  size_t next = kSourceHeader;
  size_t count = 0;
  int lengthInLevel = 0;
  int code = 0;
  int codeLength = 0;
  const auto add = [&](int length, int run, int amplitude) {
    // A longer length appends zero bits: after 000 and 001 the counter is 010, so the first word
    // of 4 bits is 0100.
    code <<= length - codeLength;
    codeLength = length;
    const int word = code++;
    // Words of the other level are dropped only after `code` has advanced, or all later words
    // would get wrong codes.
    if ((length > kDvVlcIndexBits) != (prefixBits > 0)) return;
    // FillLevel reads a count for each length, so skipped lengths need one too. The second level
    // begins at 10 - 4 = 6 bits, behind five counts of 0.
    for (; lengthInLevel < length - prefixBits; ++lengthInLevel) count = next++;
    ++source[count];
    for (const int value : {word & ((1 << lengthInLevel) - 1), run, amplitude}) source[next++] = value;
  };

  for (const auto& [length, run, amplitude] : kCodeWords) {
    add(length, run, amplitude);
    if (amplitude != 0 && run != kEndOfBlock) add(length, run, -amplitude);
  }
  for (int run = 0; run < kRunWords; ++run) {
    add(kRunWordLength, everyRun || (run >= kFirstStandardRun && run <= kLastStandardRun) ? run : 0, 0);
  }
  // Reaching the throw in constant evaluation stops the compilation, so `kWords` must match the
  // code: 238 is 3 + 9 counts + 3 * 75 words + 1.
  source.back() = next == kWords - 1 ? -1 : throw "the words do not fill the source";
  return source;
}

constexpr auto kFirstLevel = MakeSource<238>(0, false);
constexpr auto kSecondLevel = MakeSource<493>(kDvVlcPrefixBits, false);

constexpr void FillLevel(const int32_t* source, int prefixBits, DvVlcEntry* entries) {
  const int width = source[0];
  // Indices that no word covers stay kUnreached; in the DV code's first level these are 480 to
  // 511, which begin with 1111.
  std::fill_n(entries, 1 << width, DvVlcEntry());
  source += kSourceHeader;
  for (int length = 1; length <= width; ++length) {
    for (int count = *source++; count > 0; --count, source += 3) {
      const int unused = width - length;
      // The word 0110 has 5 unused bits in a 9-bit index, so it fills the 32 entries from 192.
      std::fill_n(entries + ((source[0] << unused) & ((1 << width) - 1)), 1 << unused,
                  DvVlcEntry{static_cast<uint8_t>(prefixBits + length), static_cast<uint8_t>(source[1]),
                             static_cast<int16_t>(source[2] * 64)});
    }
  }
}

constexpr void FillTable(const int32_t* firstLevel, const int32_t* secondLevel, DvVlcEntry* entries) {
  FillLevel(firstLevel, 0, entries);
  FillLevel(secondLevel, kDvVlcPrefixBits, entries + (1 << firstLevel[0]));
}

constexpr auto kBuiltInTable = [] {
  std::array<DvVlcEntry, 2 << kDvVlcIndexBits> table;
  // `everyRun` alters run values but not the number of words, so the size of kSecondLevel fits
  // here too.
  FillTable(kFirstLevel.data(), MakeSource<kSecondLevel.size()>(kDvVlcPrefixBits, true).data(), table.data());
  return table;
}();

}  // namespace

SimdStatus BuildDvVlcTable(const int32_t* firstLevel, const int32_t* secondLevel, DvVlcTable* table) {
  if (!firstLevel || !secondLevel || !table) return SimdStatus::kNullPointer;
  *table = AllocateVector<DvVlcEntry>((int64_t{1} << firstLevel[0]) + (int64_t{1} << secondLevel[0]));
  // `*table` has been overwritten by now, so a failed allocation loses the earlier table.
  if (!*table) return SimdStatus::kNoMemory;
  FillTable(firstLevel, secondLevel, table->get());
  return SimdStatus::kOk;
}

const int32_t* DvVlcFirstLevel() { return kFirstLevel.data(); }
const int32_t* DvVlcSecondLevel() { return kSecondLevel.data(); }
const DvVlcEntry* BuiltInDvVlcTable() { return kBuiltInTable.data(); }

}  // namespace drevo
