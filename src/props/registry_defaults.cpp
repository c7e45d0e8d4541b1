#include "props/registry_defaults.h"

#include <algorithm>

#include "platform/os/registry.h"
#include "platform/text/format.h"
#include "platform/text/number.h"
#include "props/path.h"
#include "props/props.h"

namespace drevo {
namespace {

constexpr std::u16string_view kLevelSeparator = u".";

RegistryValue::Data ToRegistryData(const std::u16string& text) {
  const int32_t narrow = ScanInt32(text).value;
  if (narrow >= 0 && text == FormatWide("%d", narrow)) return narrow;
  const int64_t wide = ScanInt64(text, kAutoBase).value;
  if (wide >= 0 && text == FormatWide("0x%016" PRIX64, wide)) return wide;
  return text;
}

std::u16string ToText(const RegistryValue::Data& data) {
  if (const auto* narrow = std::get_if<int32_t>(&data)) return FormatWide("%d", *narrow);
  if (const auto* wide = std::get_if<int64_t>(&data)) return FormatWide("%" PRId64, *wide);
  return std::get<std::u16string>(data);
}

std::u16string JoinLevels(std::u16string_view prefix, std::u16string_view name) {
  return std::u16string(prefix).append(prefix.empty() ? u"" : kLevelSeparator).append(name);
}

void CollectValues(const XMLNodeImpl& node, std::optional<std::u16string_view> prefix,
                   std::vector<RegistryValue>& values) {
  for (const auto& [name, text] : node.GetAttributes()) {
    values.push_back({JoinLevels(prefix.value_or(u""), name), ToRegistryData(text)});
  }
  if (!prefix) return;
  for (const XMLNodePtr& child : node.GetChildren()) {
    if (child->IsText()) continue;
    const std::u16string path = JoinLevels(*prefix, child->GetName());
    if (const std::u16string text = child->GetText(); !text.empty()) values.push_back({path, ToRegistryData(text)});
    CollectValues(*child, path, values);
  }
}

void ApplyValue(const XMLNodePtr& node, const RegistryValue& value, bool dottedPaths) {
  const std::u16string text = ToText(value.data);
  if (!dottedPaths) {
    Set(node, value.name, text);
  } else if (value.name.find(kLevelSeparator) != std::u16string::npos) {
    Set(node, ReplaceAllNoCase(value.name, kLevelSeparator, kPathSeparator), text);
  } else {
    SetTextByPath(node, value.name, text, false);
  }
}

/// The values that saving `node` stores.
std::vector<RegistryValue> ValuesOf(const XMLNodeImpl& node, std::optional<std::u16string_view> prefix) {
  std::vector<RegistryValue> values;
  if (std::u16string text = node.GetText(); !text.empty()) values.push_back({u"", std::move(text)});
  CollectValues(node, prefix, values);
  return values;
}

HRESULT StoreValues(std::u16string_view key, const std::vector<RegistryValue>& values) {
  return Registry::Update([&](Registry& registry) {
    for (const RegistryValue& value : values) registry.Set(key, value.name, value.data);
  });
}

/// Whether storing `values` under `key` would leave `registry` as it is.
bool Holds(const Registry& registry, std::u16string_view key, const std::vector<RegistryValue>& values) {
  const std::vector<RegistryValue> stored = registry.Values(key);
  return std::ranges::all_of(values, [&](const RegistryValue& value) {
    return std::ranges::any_of(stored, [&](const RegistryValue& each) {
      return EqualsNoCase(each.name, value.name) && each.data == value.data;
    });
  });
}

}  // namespace

HRESULT SaveToRegistry(const XMLNodePtr& node, std::u16string_view root, std::u16string_view key,
                       std::optional<std::u16string_view> prefix) {
  if (!node) return E_POINTER;
  return StoreValues(SubKey(root, key), ValuesOf(*node, prefix));
}

void LoadRegistryDefaults(const XMLNodePtr& node, std::u16string_view root, std::u16string_view key,
                          const RegistryDefaultsOptions& options) {
  const std::u16string path = SubKey(root, key);
  // The store is read once for both. Only a write-back that changes it takes the update's turn, which reads it again
  // under its lock: nearly every object finds its values as the one before wrote them back.
  const Registry registry = Registry::Load();
  for (const RegistryValue& value : registry.Values(path)) {
    if (!value.name.empty()) ApplyValue(node, value, options.dottedPaths);
  }
  if (!options.writeBack || !node) return;
  const std::vector<RegistryValue> values = ValuesOf(*node, options.dottedPaths ? NameView(u"") : std::nullopt);
  if (!Holds(registry, path, values)) StoreValues(path, values);
}

}  // namespace drevo
