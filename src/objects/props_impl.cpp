#include "objects/props_impl.h"

#include <algorithm>

#include "objects/built_in_props.h"
#include "platform/com/com_object.h"
#include "platform/text/case.h"
#include "props/attribute_text.h"
#include "props/copy.h"
#include "props/option_fit.h"
#include "props/schema.h"
#include "props/xml/reader.h"
#include "props/xml/writer.h"

namespace drevo {
namespace {

using Text = std::u16string_view;

/// One line of an enumeration.
struct Entry {
  std::u16string name;
  std::optional<std::u16string> value;
  bool isNode = false;
};

/// What a text without a name does to the root.
HRESULT StoreInRoot(const XMLNodePtr& root, Text text) {
  switch (ClassifyPropsText(text)) {
    case PropsTextKind::kValue: root->SetNodeText(text); return S_OK;
    case PropsTextKind::kPairs:
      if (!FitsOptionsText(root, text)) return E_INVALIDARG;
      return ParseAttributes(root, text) ? S_OK : E_FAIL;
    case PropsTextKind::kXml: {
      const XMLNodePtr document = CreateNode(u"document");
      const HRESULT result = ParseXml(document, text);
      if (Succeeded(result)) CopyTo(document, root);
      return result;
    }
    case PropsTextKind::kEmpty: break;
  }
  return E_INVALIDARG;
}

/// A value turns into a node when something is stored below it, and stays as that node's text.
void PromoteParent(const XMLNodePtr& root, Text path) {
  const size_t separator = path.rfind(u"::");
  if (separator == Text::npos) return;
  const Text parent = path.substr(0, separator);
  if (const auto text = TryGet<std::u16string>(root, parent); text && SetTextByPath(root, parent, *text, false)) {
    RemoveAttr(root, parent);
  }
}

HRESULT StoreValue(const XMLNodePtr& root, Text path, Text value) {
  if (path.empty()) return StoreInRoot(root, value);
  if (!SetTextByPath(root, path, value, false) && !Set(root, path, value)) return E_INVALIDARG;
  PromoteParent(root, path);
  return S_OK;
}

std::optional<std::u16string> FindValue(const XMLNodePtr& root, Text path) {
  if (path.empty()) return SaveXmlToText(root);
  if (auto value = GetBuiltInProperty(path)) return value;
  if (auto value = TryGet<std::u16string>(root, path)) return value;
  const XMLNodePtr node = GetNode(root, path);
  if (!node) return std::nullopt;
  const std::u16string text = node->GetText();
  return text.empty() ? SaveAttributesToText(node) : text;
}

/// The node's declared options or, when it has none, its attributes; then its children.
std::vector<Entry> ListEntries(const XMLNodePtr& node) {
  std::vector<Entry> entries;
  for (const std::u16string& name : EnumAttributeInfo(node))
    entries.push_back({name, TryGet<std::u16string>(node, name)});
  if (entries.empty()) {
    for (Attribute& each : node->GetAttributes()) entries.push_back({std::move(each.name), std::move(each.text)});
  }
  for (const XMLNodePtr& child : node->GetVisibleChildren())
    entries.push_back({child->GetName(), child->GetText(), true});
  return entries;
}

HRESULT FindEntry(const XMLNodePtr& root, Text path, int32_t index, Entry& entry) {
  if (const XMLNodePtr node = GetNode(root, path)) {
    std::vector<Entry> entries = ListEntries(node);
    if (index < 0 || index >= std::ssize(entries)) return kErrBadIndex;
    entry = std::move(entries[index]);
    return S_OK;
  }
  if (!EqualsNoCase(path, u"_info_")) return E_INVALIDARG;
  const std::vector<XMLNodePtr> declarations = GetDeclarations(root);
  if (index < 0 || index >= std::ssize(declarations)) return E_INVALIDARG;
  entry.name = declarations[index]->GetName();
  entry.value = TryGet<std::u16string>(root, entry.name);
  return S_OK;
}

HRESULT RemoveEntry(const XMLNodePtr& root, Text path) {
  if (EqualsNoCase(path, u"_all_props_")) {
    root->ClearAttributes();
  } else if (EqualsNoCase(path, u"_all_nodes_")) {
    root->ClearChildren();
  } else if (path.empty() || !(RemoveAttr(root, path) || RemoveNode(root, path))) {
    return E_INVALIDARG;
  }
  return S_OK;
}

std::vector<std::u16string> OfferedValues(const XMLNodePtr& root, Text option) {
  const std::u16string text = GetOptionInfo(root, option, OptionInfo::kValues);
  return text.find(u'|') != Text::npos ? SplitByCharToArray(text, u'|') : SplitTokensToArray(text);
}

std::optional<std::u16string> OfferedValue(const XMLNodePtr& root, Text option, int32_t index) {
  const std::vector<std::u16string> values = OfferedValues(root, option);
  if (index < 0 || index >= std::ssize(values)) return std::nullopt;
  return values[index];
}

void StoreValueAndHelp(const XMLNodePtr& root, Text option, Text offered, BSTR* value, BSTR* help) {
  const XMLNodePtr declaration = FindValueInfoNode(root, option, offered);
  StoreText(value, offered);
  StoreText(help, declaration ? declaration->GetText() : u"");
}

}  // namespace

ComPtr<IMProps> IMPropsImpl::LocalTarget() {
  const ComPtr<IUnknown> target = GetPropsTarget();
  if (ComPtr<IMProps> props = target.As<IMProps>()) return props;
  return target.As<IMProps2>();
}

ComPtr<IMProps> IMPropsImpl::ValueTarget(const char16_t* name) {
  if (ComPtr<IMProps> server = GetServerProps(ViewOf(name))) return server;
  return LocalTarget();
}

ComPtr<IMProps> IMPropsImpl::SchemaTarget(const char16_t* name) {
  if (ComPtr<IMProps> server = GetServerProps(ViewOf(name))) return server;
  return GetPropsTarget().As<IMProps2>();
}

HRESULT IMPropsImpl::SetValue(const char16_t* name, const char16_t* value) {
  return Guarded([&] {
    if (const auto target = LocalTarget()) return target->SetValue(name, value);
    const ComPtr<IMProps> server = GetServerProps(ViewOf(name));
    {
      const WriteGuard lock(props_.PropsLock());
      if (!FitsOption(PropsRoot(), ViewOf(name), ViewOf(value))) return E_INVALIDARG;
      if (const HRESULT result = StoreValue(PropsRoot(), ViewOf(name), ViewOf(value)); Failed(result)) return result;
    }
    return server ? server->SetValue(name, value) : OnPropertyChanged(ViewOf(name), ViewOf(value));
  });
}

HRESULT IMPropsImpl::GetValue(const char16_t* name, BSTR* value) {
  return Guarded([&] {
    if (const auto target = ValueTarget(name)) return target->GetValue(name, value);
    if (!value) return E_POINTER;
    const ReadGuard lock(props_.PropsLock());
    const auto text = FindValue(PropsRoot(), ViewOf(name));
    if (text) StoreText(value, *text);
    return text ? S_OK : S_FALSE;
  });
}

HRESULT IMPropsImpl::GetCount(const char16_t* path, int32_t* count) {
  return Guarded([&] {
    if (const auto target = ValueTarget(path)) return target->GetCount(path, count);
    if (!count) return E_POINTER;
    const ReadGuard lock(props_.PropsLock());
    const XMLNodePtr node = GetNode(PropsRoot(), ViewOf(path));
    if (!node) return E_INVALIDARG;
    *count = static_cast<int32_t>(ListEntries(node).size());
    return S_OK;
  });
}

HRESULT IMPropsImpl::GetByIndex(const char16_t* path, int32_t index, BSTR* name, BSTR* value, int32_t* isNode) {
  return Guarded([&] {
    if (const auto target = ValueTarget(path)) return target->GetByIndex(path, index, name, value, isNode);
    const ReadGuard lock(props_.PropsLock());
    Entry entry;
    const HRESULT result = FindEntry(PropsRoot(), ViewOf(path), index, entry);
    if (isNode) *isNode = entry.isNode;
    if (Failed(result)) return result;
    StoreText(name, entry.name);
    if (value) *value = entry.value ? Bstr(*entry.value).Detach() : nullptr;
    return S_OK;
  });
}

HRESULT IMPropsImpl::Remove(const char16_t* name) {
  return Guarded([&] {
    if (const auto target = LocalTarget()) return target->Remove(name);
    const ComPtr<IMProps> server = GetServerProps(ViewOf(name));
    const HRESULT removedThere = server ? server->Remove(name) : S_OK;
    const WriteGuard lock(props_.PropsLock());
    const HRESULT removedHere = RemoveEntry(PropsRoot(), ViewOf(name));
    return server ? removedThere : removedHere;
  });
}

HRESULT IMPropsImpl::GetInfo(const char16_t* name, int32_t kind, BSTR* text) {
  return Guarded([&] {
    if (const auto target = SchemaTarget(name)) return target->GetInfo(name, kind, text);
    const ReadGuard lock(props_.PropsLock());
    return AsInterface(PropsRoot())->GetInfo(name, static_cast<OptionInfo>(kind), text);
  });
}

HRESULT IMPropsImpl::ValuesGetCount(const char16_t* name, int32_t* count) {
  return Guarded([&] {
    if (const auto target = SchemaTarget(name)) return target->ValuesGetCount(name, count);
    if (!count) return E_POINTER;
    *count = static_cast<int32_t>(OfferedValues(PropsRoot(), ViewOf(name)).size());
    return S_OK;
  });
}

HRESULT IMPropsImpl::ValuesGetByIndex(const char16_t* name, int32_t index, BSTR* value, BSTR* help) {
  return Guarded([&] {
    if (const auto target = SchemaTarget(name)) return target->ValuesGetByIndex(name, index, value, help);
    const auto offered = OfferedValue(PropsRoot(), ViewOf(name), index);
    if (!offered) return kErrBadIndex;
    StoreValueAndHelp(PropsRoot(), ViewOf(name), *offered, value, help);
    return S_OK;
  });
}

HRESULT IMPropsImpl::ValuesSetByIndex(const char16_t* name, int32_t index) {
  return Guarded([&] {
    if (const auto server = GetServerProps(ViewOf(name))) {
      Bstr value;
      const HRESULT result = server->ValuesGetByIndex(name, index, value.Put(), nullptr);
      return Failed(result) ? result : SetValue(name, value.Get());
    }
    if (const auto target = SchemaTarget(name)) return target->ValuesSetByIndex(name, index);
    const auto offered = OfferedValue(PropsRoot(), ViewOf(name), index);
    return offered ? SetValue(name, offered->c_str()) : kErrBadIndex;
  });
}

HRESULT IMPropsImpl::ValuesGetCurrent(const char16_t* name, int32_t* index, BSTR* value, BSTR* help) {
  return Guarded([&] {
    if (const auto target = SchemaTarget(name)) return target->ValuesGetCurrent(name, index, value, help);
    if (index) *index = -1;
    const auto current = TryGet<std::u16string>(PropsRoot(), ViewOf(name));
    if (!current) return S_FALSE;
    const std::vector<std::u16string> offered = OfferedValues(PropsRoot(), ViewOf(name));
    const auto found = std::ranges::find(offered, *current);
    if (index && found != offered.end()) *index = static_cast<int32_t>(found - offered.begin());
    StoreValueAndHelp(PropsRoot(), ViewOf(name), *current, value, help);
    return S_OK;
  });
}

}  // namespace drevo
