// The breaks that an open must see from the moment it is called, though what it opens, which a break reaches, is made
// only later.
#pragma once

#include <atomic>
#include <cstdint>

namespace drevo {

/// Counts the breaks of one object. An open takes a ticket as it begins, and publishes what it opens where a break
/// finds it; a break is counted before it looks there. So a break either finds what is being opened, or is seen by
/// the open once it has published it. Thread-safe.
class OpenBreaks {
 public:
  using Ticket = uint32_t;

  Ticket Take() const { return count_; }
  void Count() { ++count_; }
  /// Whether a break has come since `ticket`.
  bool CameSince(Ticket ticket) const { return count_ != ticket; }

 private:
  std::atomic<Ticket> count_ = 0;
};

}  // namespace drevo
