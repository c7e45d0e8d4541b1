// The registry: the user's classes and option defaults, kept in the file $XDG_CONFIG_HOME/drevo/registry.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "drevo/result.h"
#include "platform/text/case.h"

namespace drevo {

inline constexpr std::u16string_view kClassesRoot = u"HKEY_CLASSES_ROOT";
inline constexpr std::u16string_view kCurrentUser = u"HKEY_CURRENT_USER";

struct RegistryValue {
  using Data = std::variant<std::u16string, int32_t, int64_t>;

  std::u16string name;  ///< Empty for the key's default value.
  Data data;

  friend bool operator==(const RegistryValue&, const RegistryValue&) = default;
};

/// The contents of the registry at one moment. A key is a path from a root with backslashes between the levels.
/// Neither keys nor value names heed case.
class Registry {
 public:
  /// What is stored now. A store that is missing or cannot be read is empty, and damaged lines are passed over.
  static Registry Load();

  /// Lets `change` work on what is stored, and stores the outcome if it differs. Updates take turns, between processes
  /// too, and a reader sees all of one or nothing of it.
  static HRESULT Update(const std::function<void(Registry&)>& change);

  /// The values of a key, in the order in which they were first set; none when there is no such key.
  std::vector<RegistryValue> Values(std::u16string_view key) const;
  /// A text value; empty when there is none.
  std::u16string Text(std::u16string_view key, std::u16string_view name = {}) const;

  /// Creates the key and those above it as needed.
  void Set(std::u16string_view key, std::u16string_view name, RegistryValue::Data data);
  /// Removes the key and all below it.
  void Remove(std::u16string_view key);

 private:
  std::vector<RegistryValue>& Create(std::u16string_view key);
  static Registry Parse(std::string_view text);
  std::string ToText() const;

  std::map<std::u16string, std::vector<RegistryValue>, LessNoCase> keys_;
};

/// The key `path` below `parent`.
std::u16string SubKey(std::u16string_view parent, std::u16string_view path);

}  // namespace drevo
