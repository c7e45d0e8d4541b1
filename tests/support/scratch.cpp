/*
 * Reads and writes whole files, and gives a test its own folder under the system's temporary one.
 * Both ways of writing share a helper that makes missing folders and throws on failure;
 * `ScratchDir` builds on them.
 */
#include "support/scratch.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace drevo::test {
namespace {

void Store(const Path& file, std::span<const uint8_t> contents, std::ios::openmode mode) {
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
  std::ofstream stream(file, mode | std::ios::binary);
  // The flush brings a write error out here, where the stream's destructor would swallow it.
  if (!(stream << AsText(contents) << std::flush)) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace

Bytes ReadBytes(const Path& file) {
  Bytes contents(std::filesystem::file_size(file));
  std::ifstream stream(file, std::ios::binary);
  // A read that ends early throws; an empty file gives empty contents.
  if (!stream.read(reinterpret_cast<char*>(contents.data()), std::ssize(contents))) {
    throw std::runtime_error("cannot read " + file.string());
  }
  return contents;
}

std::string ReadText(const Path& file) { return std::string(AsText(ReadBytes(file))); }

void WriteBytes(const Path& file, std::span<const uint8_t> contents) { Store(file, contents, std::ios::trunc); }
void AppendBytes(const Path& file, std::span<const uint8_t> contents) { Store(file, contents, std::ios::app); }

ScratchDir::ScratchDir() {
  std::string name = std::filesystem::temp_directory_path() / "drevo-test-XXXXXX";
  // mkdtemp replaces the X's within `name` itself.
  if (!mkdtemp(name.data())) throw std::system_error(errno, std::generic_category(), name);
  root_ = name;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // The error code keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(root_, ignored);
}

Path ScratchDir::Write(const Path& name, std::span<const uint8_t> contents) const {
  WriteBytes(root_ / name, contents);
  return root_ / name;
}

Path ScratchDir::Copy(const Path& file, const Path& name) const {
  // Writing the bytes anew leaves a read-only source's permissions behind.
  return Write(name.empty() ? file.filename() : name, ReadBytes(file));
}

}  // namespace drevo::test
