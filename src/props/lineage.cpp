#include "props/lineage.h"

#include "platform/text/case.h"
#include "props/path.h"

namespace drevo {

XMLNodePtr FindAncestor(const XMLNodeImpl& node, std::u16string_view name) {
  XMLNodePtr ancestor = node.GetParent();
  while (ancestor && !name.empty() && !ancestor->IsNamed(name)) ancestor = ancestor->GetParent();
  return ancestor;
}

std::u16string GetPath(const XMLNodePtr& node, const XMLNodeImpl* stop) {
  std::u16string path;
  if (!node || node->IsText()) return path;
  for (XMLNodePtr current = node; current.Get() != stop;) {
    XMLNodePtr parent = current->GetParent();
    if (!parent) break;
    if (current != node) path.insert(0, kPathSeparator);
    path.insert(0, current->GetName());
    current = std::move(parent);
  }
  return path;
}

std::optional<std::u16string> GetAttributeNameByIndex(const XMLNodePtr& node, int index, const XMLNodeImpl* stop) {
  const std::optional<Attribute> attribute = node ? node->GetAttrAt(index) : std::nullopt;
  if (!attribute) return std::nullopt;
  std::u16string path = GetPath(node, stop);
  if (!path.empty()) path += kPathSeparator;
  return path + attribute->name;
}

std::optional<NameMatch> FindNameInList(const XMLNodeImpl& node, NameList names, std::optional<char16_t> separator) {
  if (!node.HasName()) return std::nullopt;
  const std::u16string name = node.GetName();
  for (size_t i = 0; i < names.size(); ++i) {
    if (!StartsWithNoCase(name, names[i])) continue;
    const size_t length = names[i].size();
    if (length == name.size()) return NameMatch{i, u""};
    if (name[length] == separator) return NameMatch{i, name.substr(length + 1)};
  }
  return std::nullopt;
}

}  // namespace drevo
