/*
 * Keeps a reference-counted tree that threads may share. One lock guards a node's attributes, the
 * other its name or text, its children and its parent link; both are re-entered, as methods call
 * one another while holding them. A parent files each child under the child's name, with no name
 * for a run of text, and AddChildNode and SetName keep that entry in step. Parents hold references
 * to their children, while the link back is a bare pointer that LeaveParent clears.
 */
#include "props/xml_node.h"

#include <algorithm>

#include "platform/text/case.h"
#include "props/path.h"

namespace drevo {

XMLNodeImpl::XMLNodeImpl(NameView nameOrText, bool isText) : isText_(isText), nameOrText_(nameOrText) {}

// Children that someone else still holds outlive this node, so their links to it must be cleared
// first.
XMLNodeImpl::~XMLNodeImpl() { ClearChildren(); }

uint32_t XMLNodeImpl::AddRef() { return references_.fetch_add(1, std::memory_order_relaxed) + 1; }

uint32_t XMLNodeImpl::Release() {
  // Release and acquire order together let the thread that deletes the node see what the others
  // wrote before they let go.
  const uint32_t left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}

// Adds a reference only while the count is above zero. A plain increment could raise it from 0 to
// 1 after Release has decided to delete the node. A failed exchange reloads `count`, so each round
// tests the current value.
bool XMLNodeImpl::AddRefUnlessDying() {
  uint32_t count = references_.load(std::memory_order_relaxed);
  while (count != 0) {
    if (references_.compare_exchange_weak(count, count + 1, std::memory_order_relaxed)) return true;
  }
  return false;
}

void XMLNodeImpl::Reset(bool withName) {
  if (withName) {
    const WriteGuard lock(childrenLock_);
    nameOrText_.reset();
  }
  ClearAttributes();
  ClearChildren();
}

// Name

Name XMLNodeImpl::GetEntryName() const {
  const WriteGuard lock(childrenLock_);
  return isText_ ? Name() : nameOrText_;
}

std::u16string XMLNodeImpl::GetName() const { return GetEntryName().value_or(u""); }

bool XMLNodeImpl::HasName() const {
  const WriteGuard lock(childrenLock_);
  return !isText_ && nameOrText_;
}

bool XMLNodeImpl::IsNamed(std::u16string_view name) const {
  const WriteGuard lock(childrenLock_);
  return !isText_ && nameOrText_ && EqualsNoCase(*nameOrText_, name);
}

bool XMLNodeImpl::SetName(std::u16string_view name) {
  {
    const WriteGuard lock(childrenLock_);
    // The comparison is exact, unlike IsNamed, so a change of case alone counts as a new name.
    if (isText_ || nameOrText_ == name) return false;
    nameOrText_ = name;
  }
  // The node's own lock has been released by now. Taking the parent's lock while holding it would
  // reverse the order and could deadlock with a thread on its way down.
  const XMLNodePtr parent = GetParent();
  if (!parent) return true;

  const WriteGuard lock(parent->childrenLock_);
  const int index = parent->IndexOfChild(this);
  // The name is read again because another thread may have renamed the node since.
  if (index >= 0) parent->children_.RenameAt(index, GetEntryName());
  // False here means that the parent no longer lists the node; its own name has changed all the
  // same.
  return index >= 0;
}

// Text

std::u16string XMLNodeImpl::GetText() const {
  const WriteGuard lock(childrenLock_);
  return isText_ ? nameOrText_.value_or(u"") : GetChildText(0);
}

std::u16string XMLNodeImpl::GetChildText(size_t n) const {
  const WriteGuard lock(childrenLock_);
  const int index = children_.FindNth(std::nullopt, n);
  // An element without a name is filed without one too, just as a run of text is, so the entry
  // found must still be tested. The test also turns away the index of a failed search.
  return IsTextAt(index) ? children_[index]->GetText() : u"";
}

void XMLNodeImpl::SetNodeText(std::u16string_view text) {
  const WriteGuard lock(childrenLock_);
  if (isText_) {
    nameOrText_ = text;
  } else if (const int first = children_.FindIndex(std::nullopt); IsTextAt(first)) {
    children_[first]->SetNodeText(text);
  } else {
    AddChildNode(CreateTextNode(text));
  }
}

bool XMLNodeImpl::AppendText(std::u16string_view text) {
  if (text.empty()) return false;
  const WriteGuard lock(childrenLock_);
  if (isText_) {
    if (!nameOrText_) nameOrText_.emplace();
    nameOrText_->append(text);
    return true;
  }
  // Only the last child is extended, which keeps the order of text and elements: text behind an
  // element becomes a run of its own. Without children the index is -1, and a run is added.
  const int last = children_.Count() - 1;
  return IsTextAt(last) ? children_[last]->AppendText(text) : AddChildNode(CreateTextNode(text));
}

bool XMLNodeImpl::IsTextAt(int index) const { return children_.IsValidIndex(index) && children_[index]->isText_; }

// Attributes

int XMLNodeImpl::GetAttrCount() const {
  const WriteGuard lock(attributeLock_);
  return attributes_.Count();
}

std::optional<Attribute> XMLNodeImpl::GetAttrAt(int index) const {
  const WriteGuard lock(attributeLock_);
  if (!attributes_.IsValidIndex(index) || !attributes_.NameAt(index)) return std::nullopt;
  return Attribute{*attributes_.NameAt(index), attributes_[index].GetText()};
}

std::vector<Attribute> XMLNodeImpl::GetAttributes() const {
  const WriteGuard lock(attributeLock_);
  std::vector<Attribute> attributes;
  attributes.reserve(attributes_.Count());
  for (int i = 0; i < attributes_.Count(); ++i) {
    attributes.push_back({attributes_.NameAt(i).value_or(u""), attributes_[i].GetText()});
  }
  return attributes;
}

std::vector<std::u16string> XMLNodeImpl::GetAttrNames() const {
  const WriteGuard lock(attributeLock_);
  std::vector<std::u16string> names;
  for (const auto& attribute : attributes_) {
    if (attribute.name) names.push_back(*attribute.name);
  }
  return names;
}

bool XMLNodeImpl::SetAttr(NameView name, CTextValue value, bool overwrite, int position) {
  if (isText_) return false;
  const WriteGuard lock(attributeLock_);
  const int index = attributes_.FindIndex(name);
  if (index < 0) return attributes_.InsertAt(position < 0 ? attributes_.Count() : position, name, std::move(value));
  if (overwrite) attributes_[index] = std::move(value);
  return overwrite;
}

bool XMLNodeImpl::RemoveAttr(std::u16string_view name) {
  const WriteGuard lock(attributeLock_);
  return attributes_.RemoveAt(attributes_.FindIndex(name));
}

void XMLNodeImpl::RemoveAttributesExcept(std::optional<NameList> names, NameList keep) {
  // An attribute without a name is never kept, so it goes when all are removed.
  const auto isKept = [keep](NameView name) { return name && FindStringInList(keep, *name) >= 0; };
  const WriteGuard lock(attributeLock_);
  if (names) {
    for (const std::u16string_view name : *names) {
      if (!isKept(name)) RemoveAttr(name);
    }
    return;
  }
  // Runs backwards because a removal shifts only the entries behind it, which have been dealt
  // with.
  for (int i = attributes_.Count() - 1; i >= 0; --i) {
    if (!isKept(attributes_.NameAt(i))) attributes_.RemoveAt(i);
  }
}

void XMLNodeImpl::ClearAttributes() {
  const WriteGuard lock(attributeLock_);
  attributes_.Clear();
}

// Children

int XMLNodeImpl::GetChildCount() const {
  const WriteGuard lock(childrenLock_);
  return children_.Count();
}

XMLNodePtr XMLNodeImpl::GetChild(int index) const {
  const WriteGuard lock(childrenLock_);
  if (children_.Count() == 0) return nullptr;
  return children_[children_.IsValidIndex(index) ? index : children_.Count() - 1];
}

std::vector<XMLNodePtr> XMLNodeImpl::GetChildren() const {
  const WriteGuard lock(childrenLock_);
  std::vector<XMLNodePtr> children;
  children.reserve(children_.Count());
  for (const auto& child : children_) children.push_back(child.value);
  return children;
}

bool XMLNodeImpl::IsVisible(NameList hidden) const {
  return !isText_ && std::ranges::none_of(hidden, [this](std::u16string_view name) { return IsNamed(name); });
}

std::vector<XMLNodePtr> XMLNodeImpl::GetVisibleChildren(NameList hidden) const {
  std::vector<XMLNodePtr> children = GetChildren();
  std::erase_if(children, [hidden](const XMLNodePtr& child) { return !child->IsVisible(hidden); });
  return children;
}

XMLNodePtr XMLNodeImpl::GetChildAt(int n, NameList hidden) const {
  if (n < 0) return nullptr;
  const WriteGuard lock(childrenLock_);
  for (const auto& child : children_) {
    // The count falls only at visible children. With `n` 1 and the children text, a,
    // attributes_info, b, passing a lowers it to 0, and b is returned.
    if (child.value->IsVisible(hidden) && n-- == 0) return child.value;
  }
  return nullptr;
}

XMLNodePtr XMLNodeImpl::FindChild(std::u16string_view name, const WalkOptions& options) {
  // One hold covers the look-up and the addition, or two threads would each add a child of this name.
  const WriteGuard lock(childrenLock_);
  // A missing occurrence adds one child, however many are lacking: asking for occurrence 3 where
  // one child has the name leaves two.
  const int index = children_.FindNth(name, options.occurrence);
  if (index >= 0) return children_[index];
  return options.create ? AddNewChild(name, std::nullopt, options.position) : nullptr;
}

int XMLNodeImpl::IndexOfChild(const XMLNodeImpl* child) const {
  for (int i = 0; i < children_.Count(); ++i) {
    if (children_[i].Get() == child) return i;
  }
  return -1;
}

bool XMLNodeImpl::AddChildNode(XMLNodePtr child, int position) {
  if (!child || isText_) return false;
  const WriteGuard lock(childrenLock_);
  // Both locks are held until the link is set. A rename by another thread therefore comes either
  // before the name is read here, or after, when SetName finds this parent and corrects the entry.
  const WriteGuard childLock(child->childrenLock_);
  children_.InsertAt(children_.IsValidIndex(position) ? position : children_.Count(), child->GetEntryName(), child);
  child->parent_ = this;
  return true;
}

XMLNodePtr XMLNodeImpl::AddNewChild(std::u16string_view name, std::optional<std::u16string_view> text, int position) {
  XMLNodePtr child = CreateNode(name);
  // The text goes in before the child is attached, so no other thread finds the child without it.
  if (text) child->SetNodeText(*text);
  return AddChildNode(child, position) ? child : nullptr;
}

bool XMLNodeImpl::RemoveChildAt(int index) {
  const WriteGuard lock(childrenLock_);
  if (!children_.IsValidIndex(index)) return false;
  // Must precede the removal, which may drop the last reference to the child and moves the index
  // on to the next one.
  children_[index]->LeaveParent(this);
  children_.RemoveAt(index);

  // Runs of text that now touch are joined, unless one of them is the first or the last child.
  if (index > 1 && index < children_.Count() - 1 && IsTextAt(index - 1) && IsTextAt(index)) {
    children_[index - 1]->AppendText(children_[index]->GetText());
    children_[index]->LeaveParent(this);
    children_.RemoveAt(index);
  }
  return true;
}

bool XMLNodeImpl::RemoveChildNode(const XMLNodeImpl* child) {
  // Held from the search to the removal, so the index cannot go stale in between. A node that is
  // not listed gives -1, which RemoveChildAt refuses.
  const WriteGuard lock(childrenLock_);
  return RemoveChildAt(IndexOfChild(child));
}

void XMLNodeImpl::ClearChildren() {
  // Declared first, so that whole subtrees are destroyed after the lock has gone.
  decltype(children_) removed;
  const WriteGuard lock(childrenLock_);
  std::swap(removed, children_);
  for (const auto& child : removed) child.value->LeaveParent(this);
}

// Parent

XMLNodePtr XMLNodeImpl::GetParent() const {
  // A dying parent must take this lock to clear the link, so its count can still be read here.
  const WriteGuard lock(childrenLock_);
  return parent_ && parent_->AddRefUnlessDying() ? XMLNodePtr::Adopt(parent_) : nullptr;
}

void XMLNodeImpl::LeaveParent(const XMLNodeImpl* parent) {
  const WriteGuard lock(childrenLock_);
  // The comparison protects a newer link: a former parent that still lists the node may drop it
  // later without cutting it off from its present one.
  if (parent_ == parent) parent_ = nullptr;
}

XMLNodePtr XMLNodeImpl::SetParent(const XMLNodePtr& parent, bool removeFromOld) {
  // Keeps the node alive when the old parent gives up what may be the last other reference.
  const XMLNodePtr self(this);
  XMLNodePtr old = GetParent();
  if (old == parent) return old;
  if (old && removeFromOld) old->RemoveChildNode(this);
  LeaveParent(old.Get());
  if (parent) parent->AddChildNode(self);
  return old;
}

// Paths

WalkResult XMLNodeImpl::FindNode(std::u16string_view path, const WalkOptions& options) {
  // Tested before the walk, so a path that is too deep leaves no nodes behind.
  if (options.create && CountPathComponents(path) > kMaxNesting) return {};
  XMLNodePtr node(this);
  for (PathComponents components(path); !components.Done();) {
    const std::u16string_view name = components.Next();
    const bool isLast = components.Done();
    // `occurrence` applies to the last component alone; on the way there the first child of each
    // name is followed. `position` applies to every node that has to be created.
    XMLNodePtr child = node->FindChild(name, {isLast ? options.occurrence : 0, options.create, options.position});
    if (!child) return isLast ? WalkResult{.parent = std::move(node), .remainder = name} : WalkResult{};
    node = std::move(child);
  }
  return {.node = std::move(node)};
}

}  // namespace drevo
