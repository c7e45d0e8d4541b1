// The container behind a node's attributes and children: values in order, found by the hash of their names.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace drevo {

/// A name, or no name at all. The two are told apart: runs of text have no name, and no path can reach them, while
/// the empty name is what an empty path component asks for.
using Name = std::optional<std::u16string>;
using NameView = std::optional<std::u16string_view>;

/// The identity of a name: 0 for no name. Only the low byte of each unit counts, and with `foldCase` not its bit 0x20.
uint64_t HashWideStringNoCase(NameView name, bool foldCase = true);

/// Whether two names of one hash are one name, up to a zero unit: Latin-1 units are compared as the hash sees them,
/// others without regard to case. So 'Ÿ' is not 'x', nor Cyrillic 'а' '0', though their hashes are equal.
bool IsSameName(NameView a, NameView b);

enum class NameRule { kUnique, kRepeatable };

/// Named values in the order in which they were placed, found by the case-folded hash of their names.
/// A look-up allocates nothing. Not thread-safe: the owner locks.
template <class T, NameRule kRule = NameRule::kUnique>
class CNamedArray {
 public:
  struct Entry {
    uint64_t hash;
    Name name;
    T value;
  };

  int Count() const { return static_cast<int>(entries_.size()); }
  bool IsValidIndex(int position) const { return position >= 0 && position < Count(); }
  const Name& NameAt(int position) const { return entries_[position].name; }
  T& operator[](int position) { return entries_[position].value; }
  const T& operator[](int position) const { return entries_[position].value; }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

  /// The position of the first entry of that name, or -1.
  int FindIndex(NameView name) const { return FindNth(name, 0); }
  /// The position of the `n`-th entry of that name, counted from 0, or -1.
  int FindNth(NameView name, size_t n) const { return Find(name, HashWideStringNoCase(name), n); }

  /// False when names are unique and this one is taken.
  bool Add(NameView name, T value) { return InsertAt(Count(), name, std::move(value)); }

  /// As Add; also false unless `position` lies between 0 and the count.
  bool InsertAt(int position, NameView name, T value) {
    const uint64_t hash = HashWideStringNoCase(name);
    if (position < 0 || position > Count()) return false;
    if (kRule == NameRule::kUnique && Find(name, hash, 0) >= 0) return false;
    if (position < Count()) DropIndex();
    entries_.insert(entries_.begin() + position, Entry{hash, Name(name), std::move(value)});
    ExtendIndex();
    return true;
  }

  /// Adds, with `value`, the names of `other` that are still missing here, and answers how many those were.
  template <class Other, NameRule kOtherRule>
  requires(kRule == NameRule::kUnique) int AddNamesFrom(const CNamedArray<Other, kOtherRule>& other, const T& value) {
    int added = 0;
    for (const auto& entry : other) added += Add(entry.name, value);
    return added;
  }

  void RenameAt(int position, NameView name) requires(kRule == NameRule::kRepeatable) {
    entries_[position].name = Name(name);
    entries_[position].hash = HashWideStringNoCase(name);
    DropIndex();
    ExtendIndex();
  }

  bool RemoveAt(int position) {
    if (!IsValidIndex(position)) return false;
    DropIndex();
    entries_.erase(entries_.begin() + position);
    ExtendIndex();
    return true;
  }

  void Clear() {
    DropIndex();
    entries_ = std::vector<Entry>();
  }

 private:
  /// Most nodes have a handful of entries, and comparing that many hashes is cheaper than keeping a tree of them.
  static constexpr int kMaxUnindexed = 32;

  int Find(NameView name, uint64_t hash, size_t n) const {
    const auto isIt = [&](int position) { return IsSameName(entries_[position].name, name) && n-- == 0; };
    if (const auto indexed = index_.find(hash); indexed != index_.end()) {
      for (const int position : indexed->second) {
        if (isIt(position)) return position;
      }
    }
    for (int position = indexedCount_; position < Count(); ++position) {
      if (entries_[position].hash == hash && isIt(position)) return position;
    }
    return -1;
  }

  void ExtendIndex() {
    if (Count() <= kMaxUnindexed) return;
    for (; indexedCount_ < Count(); ++indexedCount_) index_[entries_[indexedCount_].hash].push_back(indexedCount_);
  }

  void DropIndex() {
    index_.clear();
    indexedCount_ = 0;
  }

  std::vector<Entry> entries_;
  /// The ascending positions of each hash among the first `indexedCount_` entries. The rest are searched one by one,
  /// so look-ups stay right even when memory ran out halfway through an update.
  std::map<uint64_t, std::vector<int>> index_;
  int indexedCount_ = 0;
};

}  // namespace drevo
