#include "props/named_array.h"

#include <array>

#include "platform/text/case.h"

namespace drevo {
namespace {

using HashState = std::array<uint64_t, 3>;

constexpr HashState kSeed = {0xA518C95D1B2E3917, 0x9E3779B9A6C517EB, 0x6A81C43A71D2E082};
constexpr size_t kBytesPerWord = sizeof(uint64_t);
constexpr size_t kBytesPerMix = sizeof(HashState);
constexpr uint8_t kCaseBit = 0x20;

template <int kFirstRight, int kLeft, int kSecondRight>
void MixRound(HashState& state) {
  auto& [a, b, c] = state;
  a = (a - b - c) ^ (c >> kFirstRight);
  b = (b - c - a) ^ (a << kLeft);
  c = (c - a - b) ^ (b >> kSecondRight);
}

void Mix(HashState& state) {
  MixRound<43, 9, 8>(state);
  MixRound<38, 23, 5>(state);
  MixRound<35, 49, 11>(state);
  MixRound<12, 18, 22>(state);
}

}  // namespace

uint64_t HashWideStringNoCase(NameView name, bool foldCase) {
  if (!name) return 0;
  const uint8_t fold = foldCase ? kCaseBit : 0;
  HashState state = kSeed;
  size_t filled = 0;
  for (const char16_t unit : *name) {
    if (unit == 0) break;
    const uint64_t byte = static_cast<uint8_t>(unit) | fold;
    state[filled / kBytesPerWord] += byte << (8 * (filled % kBytesPerWord));
    if (++filled == kBytesPerMix) {
      Mix(state);
      filled = 0;
    }
  }
  Mix(state);
  return state[2];
}

bool IsSameName(NameView a, NameView b) {
  if (!a || !b) return !a && !b;
  const auto untilZero = [](std::u16string_view name) { return name.substr(0, name.find(u'\0')); };
  const std::u16string_view left = untilZero(*a), right = untilZero(*b);
  if (left.size() != right.size()) return false;
  constexpr char16_t kLatin1End = 0x100;
  for (size_t i = 0; i < left.size(); ++i) {
    const char16_t x = left[i], y = right[i];
    if (x < kLatin1End && y < kLatin1End ? (x | kCaseBit) != (y | kCaseBit) : ToLower(x) != ToLower(y)) return false;
  }
  return true;
}

}  // namespace drevo
