#include "props/copy.h"

#include <algorithm>

#include "props/lineage.h"
#include "props/props.h"

namespace drevo {
namespace {

bool Lists(NameList names, std::u16string_view name) { return FindStringInList(names, name) >= 0; }

bool Passes(const MergeFilter& filter, std::u16string_view name) {
  if (filter.include && Lists(*filter.include, name)) return true;
  return filter.exclude ? !Lists(*filter.exclude, name) : !filter.include;
}

bool AreTwoNodes(const XMLNodePtr& a, const XMLNodePtr& b) { return a && b && a != b; }

}  // namespace

int MergeAttributes(const XMLNodePtr& source, const XMLNodePtr& target, MergeMode mode, const MergeFilter& filter) {
  if (!AreTwoNodes(source, target)) return -1;
  if (mode == MergeMode::kReplace) target->ClearAttributes();

  int copied = 0;
  for (const auto& [name, text] : source->GetAttributes()) {
    if (!Passes(filter, name)) continue;
    Set(target, name, text, {.overwrite = mode == MergeMode::kOverwrite, .plainName = true});
    ++copied;
  }
  if (!filter.children) return copied;

  for (const XMLNodePtr& child : source->GetChildren()) {
    if (!child->HasName() || (!filter.children->empty() && !FindNameInList(*child, *filter.children))) continue;
    copied += std::max(0, MergeAttributes(child, target->FindChild(child->GetName(), {.create = true}), mode, filter));
  }
  return copied;
}

int CopyTo(const XMLNodePtr& source, const XMLNodePtr& target, const CopyOptions& options) {
  if (!AreTwoNodes(source, target) || source->IsText()) return -1;
  target->ClearChildren();
  if (options.withName && source->HasName()) target->SetName(source->GetName());
  MergeAttributes(source, target, options.mode);

  int copied = 0;
  for (const XMLNodePtr& child : source->GetChildren()) {
    if (child->IsText()) {
      target->AppendText(child->GetText());
    } else if (const std::u16string name = child->GetName(); !Lists(options.excludeChildren, name)) {
      copied += 1 + CopyTo(child, target->AddNewChild(name), options);
    }
  }
  return copied;
}

XMLNodePtr CloneNode(const XMLNodePtr& source) {
  XMLNodePtr clone = CreateNode(u"clone");
  CopyTo(source, clone, {.withName = true});
  return clone;
}

}  // namespace drevo
