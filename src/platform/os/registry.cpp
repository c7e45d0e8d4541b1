// The store is UTF-8 text that a user can edit:
//
//   [HKEY_CURRENT_USER\Software\Kelvaro\Stravex\SxReader]
//   forward.cache=int32:3
//   network.open_image=text:/srv/slate.png
//
// '%', '=', '[' and control characters in keys, names and texts are written as '%' and two hexadecimal digits.

#include "platform/os/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "platform/com/errors.h"
#include "platform/os/file.h"
#include "platform/text/format.h"
#include "platform/text/number.h"
#include "platform/text/utf.h"

namespace drevo {
namespace {

namespace fs = std::filesystem;

constexpr char16_t kKeySeparator = '\\';
constexpr size_t kMaxStoreBytes = 16 << 20;
constexpr size_t kMaxKeyLength = 4096;

/// Empty when the user has no configuration folder.
fs::path StorePath() {
  // secure_getenv gives null in a process with raised privileges, so there the environment does
  // not choose the store. Relative paths are ignored, as the store would otherwise move with the
  // current directory.
  const char* configHome = secure_getenv("XDG_CONFIG_HOME");
  if (configHome && *configHome == '/') return fs::path(configHome) / "drevo/registry";
  const char* home = secure_getenv("HOME");
  return home && *home == '/' ? fs::path(home) / ".config/drevo/registry" : fs::path();
}

std::string Escape(std::u16string_view text) {
  std::string escaped;
  for (const char c : ToUtf8(text)) {
    // Where char is signed, the bytes of non-ASCII characters are negative; without the test for c
    // >= 0 they would count as control characters. The name "a=b" becomes "a%3Db".
    const bool special = c == '%' || c == '=' || c == '[' || (c >= 0 && c < ' ');
    escaped += special ? Format("%%%02X", c) : std::string(1, c);
  }
  return escaped;
}

// Undoes Escape. A '%' without two hexadecimal digits after it stays as it is, so a hand-written
// "50%" survives. The bytes are gathered first and converted at the end, since one character may
// span several escapes.
std::u16string Unescape(std::string_view escaped) {
  std::string text;
  for (size_t i = 0; i < escaped.size(); ++i) {
    // At the last character i + 1 equals the size, for which substr gives an empty view rather
    // than throwing.
    const std::string_view digits = escaped.substr(i + 1, 2);
    if (escaped[i] == '%' && digits.size() == 2 && HexDigitValue(digits[0]) >= 0 && HexDigitValue(digits[1]) >= 0) {
      text += static_cast<char>(ScanInt32(digits, 16).value);
      i += digits.size();
    } else {
      text += escaped[i];
    }
  }
  return ToUtf16(text);
}

std::string DataToText(const RegistryValue::Data& data) {
  if (const auto* text = std::get_if<std::u16string>(&data)) return "text:" + Escape(*text);
  if (const auto* number = std::get_if<int32_t>(&data)) return "int32:" + std::to_string(*number);
  return "int64:" + std::to_string(std::get<int64_t>(data));
}

std::optional<RegistryValue::Data> ParseData(std::string_view text) {
  // "int32:3" splits into "int32:" and "3". Without a colon, npos + 1 wraps to 0, the type is
  // empty, and the text is refused below.
  const std::string_view type = text.substr(0, text.find(':') + 1);
  text.remove_prefix(type.size());
  if (type == "text:") return Unescape(text);
  const Scanned<int64_t> number = ScanInt64(text);
  // The number must fill the whole text, so "3x" is refused. Empty text needs its own test, as a
  // length of 0 would match it.
  if (text.empty() || number.length != text.size()) return std::nullopt;
  if (type == "int32:") return static_cast<int32_t>(number.value);
  if (type == "int64:") return number.value;
  return std::nullopt;
}

// A value that exists keeps its place and the spelling of its name, and only its data changes. Of
// two lines in the store with the same name, the later therefore wins.
void SetValue(std::vector<RegistryValue>& values, std::u16string_view name, RegistryValue::Data data) {
  const auto found = std::ranges::find_if(values, [name](const auto& value) { return EqualsNoCase(value.name, name); });
  if (found != values.end()) {
    found->data = std::move(data);
  } else {
    values.push_back({std::u16string(name), std::move(data)});
  }
}

/// The turn to update the store: a lock on its folder, which unlike the file is never replaced.
class FolderLock {
 public:
  explicit FolderLock(const fs::path& folder) : folder_(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    // A signal can interrupt the wait for the lock, hence the retry. The lock belongs to this
    // opening of the folder, so it also holds off other threads of the same process.
    if (folder_) TEMP_FAILURE_RETRY(flock(folder_.Get(), LOCK_EX));
  }
  // Closing alone would not do: a child that the host forks meanwhile shares the descriptor.
  ~FolderLock() {
    if (folder_) flock(folder_.Get(), LOCK_UN);
  }

 private:
  Descriptor folder_;
};

}  // namespace

Registry Registry::Load() {
  std::vector<uint8_t> bytes;
  ReadWholeFile(ToUtf16(StorePath().native()), bytes, kMaxStoreBytes);
  return Parse({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

HRESULT Registry::Update(const std::function<void(Registry&)>& change) {
  const fs::path path = StorePath();
  if (path.empty()) return kErrPathNotFound;
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  if (error) return ResultFromErrno(error.value());

  // Taken before Load, so that no other update can be stored between reading and replacing, and
  // then be lost. The folder has to exist by now, since it is what gets locked.
  const FolderLock turn(path.parent_path());
  const Registry stored = Load();
  Registry changed = stored;
  change(changed);
  // The file is rewritten from the parsed contents, so lines that Parse passed over stay only as
  // long as nothing changes.
  if (changed.keys_ == stored.keys_) return S_OK;
  const std::string text = changed.ToText();
  return ReplaceFile(ToUtf16(path.native()), {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

// Returns a copy, so callers may loop over the values of a temporary Registry, as GetCpuMHz does.
std::vector<RegistryValue> Registry::Values(std::u16string_view key) const {
  const auto found = keys_.find(key);
  return found == keys_.end() ? std::vector<RegistryValue>() : found->second;
}

std::u16string Registry::Text(std::u16string_view key, std::u16string_view name) const {
  for (const RegistryValue& value : Values(key)) {
    const auto* text = std::get_if<std::u16string>(&value.data);
    if (text && EqualsNoCase(value.name, name)) return *text;
  }
  return {};
}

void Registry::Set(std::u16string_view key, std::u16string_view name, RegistryValue::Data data) {
  SetValue(Create(key), name, std::move(data));
}

void Registry::Remove(std::u16string_view key) {
  // The empty path leaves a separator at the end, so removing A\B takes A\B\C along but not A\BC.
  const std::u16string below = SubKey(key, u"");
  std::erase_if(
      keys_, [&](const auto& entry) { return EqualsNoCase(entry.first, key) || StartsWithNoCase(entry.first, below); });
}

std::vector<RegistryValue>& Registry::Create(std::u16string_view key) {
  // For A\B\C this makes A and A\B; try_emplace leaves the values of those that exist alone.
  for (size_t end = key.find(kKeySeparator); end != key.npos; end = key.find(kKeySeparator, end + 1)) {
    keys_.try_emplace(std::u16string(key.substr(0, end)));
  }
  // A map's elements stay where they are as others are added, so the reference outlasts later
  // calls. It ends when the key is removed.
  return keys_[std::u16string(key)];
}

Registry Registry::Parse(std::string_view text) {
  Registry registry;
  // The key that the lines belong to. Null before the first header and after a bad one, so that
  // values there are skipped rather than given to the key before.
  std::vector<RegistryValue>* values = nullptr;
  while (!text.empty()) {
    const std::string_view line = text.substr(0, text.find_first_of("\r\n"));
    // Takes the line break too, which the last line may lack. "\r\n" leaves an empty line in
    // between, which matches nothing below.
    text.remove_prefix(std::min(line.size() + 1, text.size()));
    if (line.starts_with('[')) {
      // A lone "[" does not end in ']', so the size less 2 cannot wrap. The limit on length also
      // bounds the work of Create, which stores a copy of the path for each level.
      const bool sound = line.ends_with(']') && line.size() <= kMaxKeyLength;
      values = sound ? &registry.Create(Unescape(line.substr(1, line.size() - 2))) : nullptr;
    } else if (const size_t equals = line.find('='); values && equals != line.npos) {
      // The first '=' divides the line, as Escape leaves none in a name.
      if (auto data = ParseData(line.substr(equals + 1))) SetValue(*values, Unescape(line.substr(0, equals)), *data);
    }
  }
  return registry;
}

std::string Registry::ToText() const {
  std::string text;
  for (const auto& [key, values] : keys_) {
    // A key without values still gets its header, so it survives being stored and loaded.
    text += '[' + Escape(key) + "]\n";
    for (const RegistryValue& value : values) text += Escape(value.name) + '=' + DataToText(value.data) + '\n';
  }
  return text;
}

std::u16string SubKey(std::u16string_view parent, std::u16string_view path) {
  return std::u16string(parent).append(1, kKeySeparator).append(path);
}

}  // namespace drevo
