// The storage of one node of the property tree or of a parsed XML document. Options are read and written through
// props/props.h; this class is for code that walks a tree or builds one.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/locks.h"
#include "core/text/strings.h"
#include "core/value/text_value.h"
#include "drevo/com_ptr.h"
#include "props/named_array.h"

namespace drevo {

struct IMNode;
class XMLNodeImpl;
using XMLNodePtr = ComPtr<XMLNodeImpl>;

/// The child that holds a node's option declarations. Enumerations leave it out.
inline constexpr std::u16string_view kSchemaNodeName = u"attributes_info";
inline constexpr std::u16string_view kHiddenNames[] = {kSchemaNodeName};

/// As the position of a new child or attribute: behind all others.
inline constexpr int kAtEnd = -1;

/// Copying, writing and destroying a tree recurse, so neither a document nor a path may nest nodes deeper than this.
inline constexpr size_t kMaxNesting = 256;

/// A new element without a parent.
XMLNodePtr CreateNode(NameView name);
/// A new run of text without a parent.
XMLNodePtr CreateTextNode(std::u16string_view text);
/// The same object as the host sees it; null for null.
ComPtr<IMNode> AsInterface(const XMLNodePtr& node);

struct Attribute {
  std::u16string name;
  std::u16string text;

  bool operator==(const Attribute&) const = default;
};

struct WalkOptions {
  size_t occurrence = 0;  ///< Which of the children that bear the last name, counted from 0.
  bool create = false;    ///< Add the nodes that are missing.
  int position = kAtEnd;  ///< Where among its siblings a new node goes.
};

struct WalkResult {
  XMLNodePtr node;
  /// When only the last component is missing: the node it would hang on, and that component.
  XMLNodePtr parent;
  std::u16string_view remainder;
};

/// An element, with a name, unique attributes and ordered children, or a run of text, which has none of these.
///
/// Any thread may call anything: results are copies, never pointers into the node. A node owns its children and only
/// points at its parent. Locks are taken downwards, a parent's before its child's, and never the other way.
class XMLNodeImpl {
 public:
  XMLNodeImpl(const XMLNodeImpl&) = delete;
  XMLNodeImpl& operator=(const XMLNodeImpl&) = delete;

  uint32_t AddRef();
  uint32_t Release();

  bool IsText() const { return isText_; }

  /// Empty for a run of text and for an element without a name.
  std::u16string GetName() const;
  bool HasName() const;
  /// Compares without regard to case.
  bool IsNamed(std::u16string_view name) const;
  /// False for a run of text and when the name stays as it was.
  bool SetName(std::u16string_view name);

  /// An element's first run of text, or the text of a run itself.
  std::u16string GetText() const;
  /// An element's `n`-th run of text, counted from 0; empty when there is none.
  std::u16string GetChildText(size_t n) const;
  /// Replaces the first run of text, or adds one.
  void SetNodeText(std::u16string_view text);
  /// Extends the last child if that is a run of text, or adds one. False for an empty text.
  bool AppendText(std::u16string_view text);

  // Attributes of this node alone: these names are not paths.

  int GetAttrCount() const;
  /// Nothing for a bad index or an attribute without a name.
  std::optional<Attribute> GetAttrAt(int index) const;
  /// All attributes in order, as they stood at one moment.
  std::vector<Attribute> GetAttributes() const;
  std::vector<std::u16string> GetAttrNames() const;
  /// Calls `use(CTextValue&)` under the attribute lock if the attribute exists, and answers whether it does.
  template <class Use>
  bool FindAttrValue(std::u16string_view name, Use&& use) const;
  /// False when the attribute exists and `overwrite` is not set, or is new and `position` lies beyond the end.
  bool SetAttr(NameView name, CTextValue value, bool overwrite = true, int position = kAtEnd);
  bool RemoveAttr(std::u16string_view name);
  /// Removes the attributes in `names`, or all when there is no such list, but none spelt exactly as in `keep`.
  void RemoveAttributesExcept(std::optional<NameList> names, NameList keep);
  void ClearAttributes();

  /// Counts runs of text and hidden children too.
  int GetChildCount() const;
  /// Any child by its index; the last one for a bad index.
  XMLNodePtr GetChild(int index) const;
  /// All children in order, runs of text included, as they stood at one moment.
  std::vector<XMLNodePtr> GetChildren() const;
  /// The elements among them whose names are not `hidden`.
  std::vector<XMLNodePtr> GetVisibleChildren(NameList hidden = kHiddenNames) const;
  /// The `n`-th of those.
  XMLNodePtr GetChildAt(int n, NameList hidden = kHiddenNames) const;
  /// A child by its name, which is not a path.
  XMLNodePtr FindChild(std::u16string_view name, const WalkOptions& options = {});

  /// Makes `child` a child of this element; a bad position means the end. False for a null child.
  bool AddChildNode(XMLNodePtr child, int position = kAtEnd);
  /// Always a new element, even if one of that name exists.
  XMLNodePtr AddNewChild(std::u16string_view name, std::optional<std::u16string_view> text = {}, int position = kAtEnd);
  bool RemoveChildAt(int index);
  bool RemoveChildNode(const XMLNodeImpl* child);
  void ClearChildren();

  /// Null for a root, and for a node whose parent is being destroyed.
  XMLNodePtr GetParent() const;
  /// Moves the node under `parent`, or makes it a root, and answers its old parent, which goes on listing it unless
  /// `removeFromOld` is set.
  XMLNodePtr SetParent(const XMLNodePtr& parent, bool removeFromOld);

  /// Follows every component of `path`; an empty path is one empty component. Allocates only to create.
  WalkResult FindNode(std::u16string_view path, const WalkOptions& options = {});

  /// Removes the attributes and the children, and on request the name.
  void Reset(bool withName = false);

 protected:
  XMLNodeImpl(NameView nameOrText, bool isText);
  virtual ~XMLNodeImpl();

 private:
  bool AddRefUnlessDying();
  Name GetEntryName() const;
  bool IsVisible(NameList hidden) const;
  void LeaveParent(const XMLNodeImpl* parent);
  /// The caller holds the children lock.
  int IndexOfChild(const XMLNodeImpl* child) const;
  bool IsTextAt(int index) const;

  std::atomic<uint32_t> references_ = 0;
  const bool isText_;

  /// Guards the attributes, which even a read changes: it converts the value and keeps the result.
  mutable CRWSynchroLiteCS attributeLock_;
  mutable CNamedArray<CTextValue> attributes_;

  /// Guards the members below.
  mutable CRWSynchroLiteCS childrenLock_;
  Name nameOrText_;
  CNamedArray<XMLNodePtr, NameRule::kRepeatable> children_;
  /// Always lists this node among its children, and clears the link before it lets go.
  XMLNodeImpl* parent_ = nullptr;
};

template <class Use>
bool XMLNodeImpl::FindAttrValue(std::u16string_view name, Use&& use) const {
  const WriteGuard lock(attributeLock_);
  const int index = attributes_.FindIndex(name);
  if (index < 0) return false;
  use(attributes_[index]);
  return true;
}

}  // namespace drevo
