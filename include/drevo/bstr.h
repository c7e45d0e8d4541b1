// The strings that interfaces hand out, and their owner. Header-only, so a host links to nothing.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

namespace drevo {

/// Zero-terminated UTF-16 that starts just behind a 32-bit byte count at the start of a malloc block. Null is empty.
using BSTR = char16_t*;

/// Owns a BSTR.
class Bstr {
 public:
  Bstr() = default;
  /// A copy of `text`. Throws std::bad_alloc.
  explicit Bstr(std::u16string_view text) {
    if (text.size() > UINT32_MAX / sizeof(char16_t)) throw std::bad_alloc();
    const auto bytes = static_cast<ByteCount>(text.size() * sizeof(char16_t));
    auto* block = static_cast<ByteCount*>(std::malloc(sizeof(ByteCount) + bytes + sizeof(char16_t)));
    if (!block) throw std::bad_alloc();
    *block = bytes;
    text_ = reinterpret_cast<BSTR>(block + 1);
    text_[text.copy(text_, text.size())] = 0;
  }
  Bstr(Bstr&& other) noexcept : text_(other.Detach()) {}
  Bstr& operator=(Bstr other) noexcept {
    std::swap(text_, other.text_);
    return *this;
  }
  ~Bstr() { std::free(Block()); }

  BSTR Get() const { return text_; }
  std::u16string_view View() const { return {text_, text_ ? *Block() / sizeof(char16_t) : 0}; }

  /// Frees the text and gives the address at which an operation stores the next one.
  BSTR* Put() {
    *this = Bstr();
    return &text_;
  }
  /// Hands the text over to the caller.
  [[nodiscard]] BSTR Detach() { return std::exchange(text_, nullptr); }

 private:
  using ByteCount = uint32_t;
  ByteCount* Block() const { return text_ ? reinterpret_cast<ByteCount*>(text_) - 1 : nullptr; }

  BSTR text_ = nullptr;
};

}  // namespace drevo
