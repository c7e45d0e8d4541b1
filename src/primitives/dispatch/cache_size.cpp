/*
 * Works out cache sizes from CPUID, by two routes. One collects descriptor bytes and looks them up
 * in a table; the other walks the cache leaf and multiplies out the geometry of each cache. The
 * second route supplies the largest size where the processor has that leaf, while the descriptor
 * route supplies `byDescriptor` in either case. The result for the running processor is computed
 * once and then shared by its callers.
 */
#include "primitives/dispatch/cache_size.h"

#include <algorithm>
#include <bitset>
#include <utility>

namespace drevo {
namespace {

constexpr int32_t kKiB = 1024;
constexpr int32_t kMiB = 1024 * kKiB;

// Ordered from the largest size down. The lookup takes the first entry whose key is present, so a
// new entry must go in by its size for the largest match to win.
constexpr CacheDescriptor kDescriptors[] = {
    {0xEC, 24 * kMiB},  {0xEB, 18 * kMiB},  {0x4D, 16 * kMiB},  {0xEA, 12 * kMiB},  {0x4C, 12 * kMiB},
    {0xE4, 8 * kMiB},   {0xDE, 8 * kMiB},   {0x4B, 8 * kMiB},   {0x47, 8 * kMiB},   {0x4E, 6 * kMiB},
    {0x4A, 6 * kMiB},   {0xE3, 4 * kMiB},   {0xDD, 4 * kMiB},   {0xD8, 4 * kMiB},   {0x49, 4 * kMiB},
    {0x29, 4 * kMiB},   {0x46, 4 * kMiB},   {0x48, 3 * kMiB},   {0xE2, 2 * kMiB},   {0xDC, 2 * kMiB},
    {0xD7, 2 * kMiB},   {0xD2, 2 * kMiB},   {0x25, 2 * kMiB},   {0x7D, 2 * kMiB},   {0x85, 2 * kMiB},
    {0x45, 2 * kMiB},   {0xD6, 1 * kMiB},   {0xD1, 1 * kMiB},   {0x23, 1 * kMiB},   {0x87, 1 * kMiB},
    {0x7C, 1 * kMiB},   {0x78, 1 * kMiB},   {0x84, 1 * kMiB},   {0x44, 1 * kMiB},   {0xD0, 512 * kKiB},
    {0x22, 512 * kKiB}, {0x7B, 512 * kKiB}, {0x80, 512 * kKiB}, {0x86, 512 * kKiB}, {0x3E, 512 * kKiB},
    {0x7F, 512 * kKiB}, {0x83, 512 * kKiB}, {0x43, 512 * kKiB}, {0x3D, 384 * kKiB}, {0x21, 256 * kKiB},
    {0x7A, 256 * kKiB}, {0x82, 256 * kKiB}, {0x3C, 256 * kKiB}, {0x3F, 256 * kKiB}, {0x42, 256 * kKiB},
    {0x3A, 192 * kKiB}, {0x79, 128 * kKiB}, {0x39, 128 * kKiB}, {0x3B, 128 * kKiB}, {0x41, 128 * kKiB},
};

/// Smaller caches play no part in the decisions of the block fills and copies.
constexpr int32_t kSmallestBlockCache = 512 * kKiB;

std::bitset<256> ReadDescriptorBytes(const Cpu& cpu) {
  const auto [eax, ebx, ecx, edx] = cpu.CpuidQuery(kCpuidDescriptorLeaf, 0);
  // The low byte of EAX is not a descriptor: it says how often the leaf must be read to get them all.
  if (CpuidField(eax, 0, 7) != 1) return {};

  std::bitset<256> present;
  // The count is masked out of EAX, or it would be taken for a descriptor. The zero byte left in
  // its place is harmless, as the table has no key 0.
  for (const uint32_t word : {eax & ~0xFFu, ebx, ecx, edx}) {
    const bool reserved = CpuidField(word, 31, 31);
    // A set top bit means that the register holds no descriptors, so its other bytes are passed
    // over too.
    if (reserved) continue;
    for (int bit = 0; bit < 32; bit += 8) present.set(CpuidField(word, bit, bit + 7));
  }
  return present;
}

int32_t LargestDeterministicCache(const Cpu& cpu) {
  constexpr uint32_t kMaxSubleaves = 32;
  constexpr uint32_t kEndOfList = 0;
  constexpr uint32_t kInstructionCache = 2;

  int32_t largest = 0;
  // The bound ends the walk even if no subleaf reports the end of the list.
  for (uint32_t subleaf = 0; subleaf < kMaxSubleaves; ++subleaf) {
    const CpuidRegisters cache = cpu.CpuidQuery(kCpuidCacheLeaf, subleaf);
    const uint32_t type = CpuidField(cache.eax, 0, 4);
    if (type == kEndOfList) break;
    if (type == kInstructionCache) continue;
    // CPUID stores these four quantities less one. Fields of 7, 0, 63 and 63 mean 8 ways, 1
    // partition, 64-byte lines and 64 sets, which is 32768 bytes.
    const uint32_t ways = CpuidField(cache.ebx, 22, 31) + 1;
    const uint32_t partitions = CpuidField(cache.ebx, 12, 21) + 1;
    const uint32_t lineBytes = CpuidField(cache.ebx, 0, 11) + 1;
    const uint32_t sets = cache.ecx + 1;
    largest = std::max(largest, static_cast<int32_t>(ways * partitions * lineBytes * sets));
  }
  return largest;
}

}  // namespace

std::span<const CacheDescriptor> Leaf2CacheSizeTable() { return kDescriptors; }

int32_t LookupLeaf2CacheSize(std::span<const CacheDescriptor> table, const Cpu& cpu) {
  const std::bitset<256> present = ReadDescriptorBytes(cpu);
  // Tests table entries against the set rather than the reverse, so the order of the bytes in the
  // registers does not matter.
  const auto found = std::ranges::find_if(table, [&](const CacheDescriptor& entry) { return present[entry.key]; });
  return found == table.end() ? -1 : found->size;
}

CacheSizes DetermineCacheSizes(const Cpu& cpu) {
  const int32_t maxLeaf = GetMaxCpuidLeaf(cpu);
  // The highest leaf is checked before any cache leaf is read; other makers' processors get a
  // default `CacheSizes`.
  if (std::cmp_less(maxLeaf, kCpuidDescriptorLeaf) || !IsGenuineIntel(cpu)) return {};

  // Turns the -1 of a failed lookup into 0, so that "not found" is a single value from here on.
  const int32_t named = std::max(LookupLeaf2CacheSize(kDescriptors, cpu), 0);
  const int32_t largest = std::cmp_less(maxLeaf, kCpuidCacheLeaf) ? named : LargestDeterministicCache(cpu);
  return {
      .largest = largest,
      .largestStatus = largest > 0 ? SimdStatus::kOk : SimdStatus::kCacheSizeNotFound,
      .byDescriptor = named >= kSmallestBlockCache ? named : 0,
      .coresPerPackage = static_cast<int32_t>(ReadCpuInfo(cpu).coresPerPackage),
  };
}

const CacheSizes& ThisCpuCacheSizes() {
  // Initialized on the first call, and by one thread only even if several arrive together.
  static const CacheSizes sizes = DetermineCacheSizes(ThisCpu());
  return sizes;
}

SimdStatus QueryLargestCacheSize(int32_t* size) {
  if (!size) return SimdStatus::kNullPointer;
  *size = ThisCpuCacheSizes().largest;
  // The size has been written whatever the status says, so a caller must check the status before
  // relying on it.
  return ThisCpuCacheSizes().largestStatus;
}

}  // namespace drevo
