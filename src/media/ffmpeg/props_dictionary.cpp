/*
 * Turns a property node's attributes into dictionary entries in UTF-8. Either the listed names are
 * looked up one by one, or the node's own attributes are taken and filtered; `skip` plays no part
 * when a list is given.
 */
#include "media/ffmpeg/props_dictionary.h"

#include "platform/text/utf.h"
#include "props/props.h"

namespace drevo {
namespace {

std::vector<Attribute> ListedAttributes(const XMLNodePtr& node, NameList names) {
  std::vector<Attribute> attributes;
  for (const std::u16string_view name : names) {
    // A name that the node lacks adds nothing, and one that is found keeps its whole path as the
    // option's name.
    if (auto text = TryGet<std::u16string>(node, name)) attributes.push_back({std::u16string(name), *std::move(text)});
  }
  return attributes;
}

std::vector<Attribute> AttributesExcept(const XMLNodeImpl& node, NameList skip) {
  std::vector<Attribute> attributes = node.GetAttributes();
  std::erase_if(attributes, [skip](const Attribute& attribute) { return IsNameInList(skip, attribute.name); });
  return attributes;
}

}  // namespace

int PropsToAVDictionary(const XMLNodePtr& node, Dictionary& dictionary, std::optional<NameList> names, NameList skip,
                        int flags) {
  if (!node) return 0;
  int count = 0;
  // An empty list is still a list: it copies nothing, whereas no list copies the node's own
  // attributes.
  for (const auto& [name, text] : names ? ListedAttributes(node, *names) : AttributesExcept(*node, skip)) {
    if (name.empty()) continue;
    dictionary.Set(ToUtf8(name), ToUtf8(text), flags);
    ++count;
  }
  return count;
}

}  // namespace drevo
