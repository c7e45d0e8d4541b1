#include "props/props.h"

#include "core/text/strings.h"
#include "props/path.h"

namespace drevo {
namespace {

/// The last name of a path, and the node that the names before it lead to (null when they lead nowhere).
struct Location {
  XMLNodePtr owner;
  std::u16string_view name;
};

Location Locate(const XMLNodePtr& node, std::u16string_view path, bool createNodes) {
  if (!node) return {};
  const auto [parent, last] = SplitLastComponent(path);
  return {parent ? node->FindNode(*parent, {.create = createNodes}).node : node, last};
}

template <class Use>
bool FindAttrValueByPath(const XMLNodePtr& node, std::u16string_view path, Use&& use) {
  if (path.empty()) return false;
  const auto [owner, name] = Locate(node, path, false);
  return owner && owner->FindAttrValue(name, use);
}

bool Store(const XMLNodePtr& node, std::u16string_view path, CTextValue value, const SetOptions& options) {
  const auto [owner, name] = options.plainName ? Location{node, path} : Locate(node, path, options.createNodes);
  if (!owner) return false;
  if (!options.createAttr) {
    return options.overwrite && owner->FindAttrValue(name, [&](CTextValue& stored) { stored = std::move(value); });
  }
  const bool isNameless = path.empty() && !options.plainName;
  return owner->SetAttr(isNameless ? NameView() : name, std::move(value), options.overwrite, options.position);
}

XMLNodePtr Walk(const XMLNodePtr& node, std::u16string_view path, const WalkOptions& options) {
  return node && !path.empty() ? node->FindNode(path, options).node : node;
}

}  // namespace

template <ReadableAttr T>
std::optional<T> TryGet(const XMLNodePtr& node, std::u16string_view path) {
  std::optional<T> result;
  FindAttrValueByPath(node, path, [&result](CTextValue& value) {
    if constexpr (std::same_as<T, std::u16string>) {
      result = value.GetText();
    } else if constexpr (std::same_as<T, int64_t>) {
      result = value.GetInt64();
    } else {
      result = value.Get<T>();
    }
  });
  return result;
}

template std::optional<bool> TryGet(const XMLNodePtr&, std::u16string_view);
template std::optional<int32_t> TryGet(const XMLNodePtr&, std::u16string_view);
template std::optional<uint32_t> TryGet(const XMLNodePtr&, std::u16string_view);
template std::optional<int64_t> TryGet(const XMLNodePtr&, std::u16string_view);
template std::optional<uint64_t> TryGet(const XMLNodePtr&, std::u16string_view);
template std::optional<double> TryGet(const XMLNodePtr&, std::u16string_view);
template std::optional<std::u16string> TryGet(const XMLNodePtr&, std::u16string_view);

std::u16string Get(const XMLNodePtr& node, std::u16string_view path, std::u16string_view fallback) {
  std::optional<std::u16string> text = TryGet<std::u16string>(node, path);
  return text ? std::move(*text) : std::u16string(fallback);
}

std::optional<int> GetAttrEnum(const XMLNodePtr& node, std::u16string_view path, NameList names) {
  int position = -1;
  FindAttrValueByPath(node, path,
                      [&](CTextValue& value) { position = FindStringInListNoCase(names, value.GetText()); });
  return position < 0 ? std::nullopt : std::optional(position);
}

template <StorableNumber T>
bool Set(const XMLNodePtr& node, std::u16string_view path, T value, const SetOptions& options) {
  using Stored = std::conditional_t<std::same_as<T, uint8_t>, int32_t, T>;
  CTextValue typed;
  typed.Set<Stored>(value);
  return Store(node, path, std::move(typed), options);
}

template bool Set(const XMLNodePtr&, std::u16string_view, bool, const SetOptions&);
template bool Set(const XMLNodePtr&, std::u16string_view, uint8_t, const SetOptions&);
template bool Set(const XMLNodePtr&, std::u16string_view, int32_t, const SetOptions&);
template bool Set(const XMLNodePtr&, std::u16string_view, uint32_t, const SetOptions&);
template bool Set(const XMLNodePtr&, std::u16string_view, int64_t, const SetOptions&);
template bool Set(const XMLNodePtr&, std::u16string_view, double, const SetOptions&);

bool Set(const XMLNodePtr& node, std::u16string_view path, std::u16string_view text, const SetOptions& options) {
  return Store(node, path, CTextValue(text), options);
}

bool Set(const XMLNodePtr& node, std::u16string_view path, std::string_view utf8, const SetOptions& options) {
  return Store(node, path, CTextValue(utf8), options);
}

bool HasAttr(const XMLNodePtr& node, std::u16string_view path) {
  return FindAttrValueByPath(node, path, [](const CTextValue&) {});
}

bool RemoveAttr(const XMLNodePtr& node, std::u16string_view path) {
  const auto [owner, name] = Locate(node, path, false);
  return owner && !path.empty() && owner->RemoveAttr(name);
}

XMLNodePtr GetNode(const XMLNodePtr& node, std::u16string_view path) { return Walk(node, path, {}); }

XMLNodePtr GetOrCreateNode(const XMLNodePtr& node, std::u16string_view path, int position) {
  return Walk(node, path, {.create = true, .position = position});
}

XMLNodePtr FindNthNode(const XMLNodePtr& node, std::u16string_view path, size_t n) {
  return node && node->IsText() ? nullptr : Walk(node, path, {.occurrence = n});
}

bool SetTextByPath(const XMLNodePtr& node, std::u16string_view path, std::u16string_view text, bool create) {
  const XMLNodePtr target = Walk(node, path, {.create = create});
  if (!target) return false;
  target->SetNodeText(text);
  return true;
}

XMLNodePtr AddChildByPath(const XMLNodePtr& node, std::u16string_view path, std::optional<std::u16string_view> text,
                          int position) {
  const auto [parent, name] = Locate(node, path, true);
  return parent ? parent->AddNewChild(name, text, position) : nullptr;
}

bool RemoveNode(const XMLNodePtr& node, std::u16string_view path) {
  const auto [parent, name] = Locate(node, path, false);
  return parent && !path.empty() && parent->RemoveChildNode(parent->FindChild(name).Get());
}

}  // namespace drevo
