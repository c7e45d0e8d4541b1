/*
 * Turns one string into the files of a sequence, and loads such a file whole into a packet.
 * ListSequenceFiles takes the first reading that fits: a folder, an existing file, a pattern in
 * the last part of the path, and then names between '|'. An existing file whose name holds '*' or
 * '?' is therefore taken as itself.
 */
#include "reader/sources/images/file_list.h"

#include <algorithm>
#include <ranges>

#include "core/text/paths.h"
#include "platform/os/file.h"

namespace drevo {
namespace {

bool HasWildcards(std::u16string_view text) { return text.find_first_of(u"*?") != text.npos; }

bool IsFolder(std::u16string_view path) { return GetFileStatus(path).value_or(FileStatus()).isFolder; }

/// `folder` is empty or ends with a separator.
std::vector<std::u16string> EnumerateFolderFiles(std::u16string folder, std::u16string_view pattern) {
  // A backslash can be part of a name on some systems, so it is read as a separator only where the
  // folder as spelled does not exist.
  if (!PathExists(folder)) std::ranges::replace(folder, u'\\', u'/');
  std::vector<std::u16string> files;
  for (const FolderEntry& entry : ListFolder(folder, pattern)) {
    if (!entry.isFolder) files.push_back(folder + entry.name);
  }
  return files;
}

}  // namespace

bool IsImageSequencePath(std::u16string_view path) { return HasWildcards(path) && !IsUrl(path) && !PathExists(path); }

std::vector<std::u16string> ListSequenceFiles(std::u16string_view path) {
  if (IsFolder(path)) return EnumerateFolderFiles(std::u16string(path) + (path.ends_with('/') ? u"" : u"/"), u"*");
  if (PathExists(path)) return {std::u16string(path)};

  // Without a separator, npos + 1 wraps to 0: the folder is empty and the whole path is the name.
  const size_t nameStart = path.find_last_of(u"/\\") + 1;
  if (HasWildcards(path.substr(nameStart))) {
    return EnumerateFolderFiles(std::u16string(path.substr(0, nameStart)), path.substr(nameStart));
  }
  std::vector<std::u16string> files;
  // Nothing checks here that the names exist; a path without '|' comes back as the only one.
  for (const auto name : std::views::split(path, u'|')) files.emplace_back(name.begin(), name.end());
  return files;
}

HRESULT ReadListedFileToPacket(std::u16string_view file, ComPtr<MPacket>& packet) {
  File image;
  if (const HRESULT result = image.Open(file); Failed(result)) return result;
  const int64_t size = image.Size().value_or(0);
  // A packet's size is an int, and FFmpeg needs padding behind the payload, which has to fit as
  // well.
  if (size > INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE) return E_OUTOFMEMORY;
  ComPtr<MPacket> whole = MPacket::Create(static_cast<int>(size));
  if (Failed(image.ReadAt(0, {whole->Av().data, static_cast<size_t>(size)}))) return E_FAIL;
  packet = std::move(whole);
  return S_OK;
}

}  // namespace drevo
