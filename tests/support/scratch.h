// Scratch folders, and whole files read and written in one call. Failures throw, which fails the test.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace drevo::test {

/// `u16string()` gives the form that the module takes.
using Path = std::filesystem::path;
using Bytes = std::vector<uint8_t>;

inline std::span<const uint8_t> AsBytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}
inline std::string_view AsText(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

/// Appends each number in its own width.
template <class... Numbers>
void AppendLittleEndian(Bytes& bytes, Numbers... numbers) {
  const auto append = [&](uint64_t number, size_t size) {
    for (size_t i = 0; i < size; ++i) bytes.push_back(static_cast<uint8_t>(number >> 8 * i));
  };
  (append(numbers, sizeof numbers), ...);
}

Bytes ReadBytes(const Path& file);
std::string ReadText(const Path& file);

/// Both create the file, and the folders above it, where needed.
void WriteBytes(const Path& file, std::span<const uint8_t> contents);
void AppendBytes(const Path& file, std::span<const uint8_t> contents);

/// A new empty folder that is removed, with all it holds, when the object goes.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const Path& Root() const { return root_; }
  Path operator/(const Path& name) const { return root_ / name; }

  /// Each answers the path of the new file.
  Path Write(const Path& name, std::span<const uint8_t> contents) const;
  Path Write(const Path& name, std::string_view text) const { return Write(name, AsBytes(text)); }

  /// Copies a file in, under its own name unless given another. The copy is writable.
  Path Copy(const Path& file, const Path& name = {}) const;

 private:
  Path root_;
};

}  // namespace drevo::test
