// A node of the property tree, or of a parsed XML document: a name, typed attributes, text and child nodes.
//
// A path is a chain of names joined by "::" and always starts at the node that is asked. Nothing else in it is
// special, so "decoder.quicksync" is one name. Names match without regard to case. In the path of an attribute the last
// name is the attribute's, and the names before it lead to its node.
//
// An out pointer that is not marked optional answers E_POINTER when it is null, and an operation that fails or finds
// nothing writes null or 0.
#pragma once

#include <cstdint>

#include "drevo/bstr.h"
#include "drevo/unknown.h"

namespace drevo {

/// What becomes of a node's attributes when others are copied or read into it.
enum class MergeMode : int32_t {
  kKeep = 0,       ///< An attribute that exists keeps its value.
  kOverwrite = 1,  ///< An attribute that exists takes the new value.
  kReplace = 2,    ///< All attributes are removed first.
};

/// The fields of an option's declaration.
enum class OptionInfo : int32_t {
  kHelp = 0,
  kType = 1,  ///< A word such as "bool"; "option" for a choice among the values, "option_fixed" if no other will do.
  kDefault = 2,
  kValues = 3,  ///< The allowed values with '|' between them, and possibly after the last.
  kMin = 4,
  kMax = 5,
  kDynamic = 6,
};

/// The attributes of a node and of the nodes below it. Every attribute can be read as every type: "0x10" reads as 16,
/// "yes" as true, "50%" as 0.5, and text that means nothing as 0.
struct IMAttributes : IUnknown {
  static constexpr GUID kIid = MakeGuid("4F366001-473F-4AD5-A5C2-428FE0C8E03E");

  /// The number of this node's attributes (`count` is optional). S_FALSE when there are none.
  virtual HRESULT GetCount(int32_t* count) = 0;
  /// The name and the text of an attribute, both optional, in the order of creation. 0x80070585 for a bad index.
  virtual HRESULT GetAt(int32_t index, BSTR* name, BSTR* value) = 0;
  /// Removes an attribute. 0x80070490 when there is none.
  virtual HRESULT Remove(const char16_t* path) = 0;
  /// Removes all attributes of this node.
  virtual HRESULT RemoveAll() = 0;

  /// Stores a text, creating the attribute and the nodes on its path as needed. E_INVALIDARG for an empty path.
  virtual HRESULT SetString(const char16_t* path, const char16_t* value) = 0;
  /// As SetString; anything but 0 is true.
  virtual HRESULT SetBool(const char16_t* path, int32_t value) = 0;
  /// As SetString.
  virtual HRESULT SetInt(const char16_t* path, int32_t value) = 0;
  /// As SetString.
  virtual HRESULT SetDouble(const char16_t* path, double value) = 0;

  /// An attribute's text; when it is absent, the option's declared default and S_FALSE. Both outputs are optional.
  virtual HRESULT GetStringOrDefault(const char16_t* path, int32_t* found, BSTR* value) = 0;
  /// An attribute's text. 0x80070490 when it is absent.
  virtual HRESULT GetString(const char16_t* path, BSTR* value) = 0;
  /// As GetString.
  virtual HRESULT GetInt(const char16_t* path, int32_t* value) = 0;
  /// As GetString; the value is 0 or 1.
  virtual HRESULT GetBool(const char16_t* path, int32_t* value) = 0;
  /// As GetString.
  virtual HRESULT GetDouble(const char16_t* path, double* value) = 0;

  /// Reads pairs such as `rate=2 info::title='a b'`. Names are paths, and a pair overwrites in every mode.
  /// Mind the result: S_FALSE when a pair was read, S_OK when none was; E_INVALIDARG for a null text.
  virtual HRESULT SetFromText(const char16_t* text, MergeMode mode) = 0;
  /// This node's attributes in the form that SetFromText reads.
  virtual HRESULT GetAllText(BSTR* text) = 0;

  /// A new node named "m_attributes" with a copy of this node's attributes.
  virtual HRESULT Clone(IMAttributes** copy) = 0;
  /// Copies the attributes of `source`. A name that is a path reaches an existing child; no node is created.
  virtual HRESULT CopyFrom(IMAttributes* source, MergeMode mode) = 0;

  /// The number of options declared for this node, those it inherits from its parent included. S_FALSE when it is 0.
  virtual HRESULT GetInfoCount(int32_t* count) = 0;
  /// The name of a declared option, inherited ones first. E_INVALIDARG for a negative index, 0x80070585 past the end.
  virtual HRESULT GetInfoName(int32_t index, BSTR* name) = 0;
  /// One field of an option's declaration. S_FALSE when the option is not declared or the field is empty.
  virtual HRESULT GetInfo(const char16_t* option, OptionInfo kind, BSTR* text) = 0;
  /// The help on one allowed value of an option or, when `field` is given, that attribute of the value's declaration.
  /// S_FALSE when the value is not declared.
  virtual HRESULT GetValueInfo(const char16_t* option, const char16_t* value, const char16_t* field, BSTR* text) = 0;
};

/// A node with its name, its text and its place in the tree. A node keeps its children alive, but not its parent.
struct IMNode : IMAttributes {
  static constexpr GUID kIid = MakeGuid("4F366002-473F-4AD5-A5C2-428FE0C8E03E");

  using IMAttributes::Clone;

  /// The node's name.
  virtual HRESULT GetName(BSTR* name) = 0;
  /// Renames the node. E_INVALIDARG for an empty name.
  virtual HRESULT SetName(const char16_t* name) = 0;
  /// The node's first run of text; null when it has none.
  virtual HRESULT GetText(BSTR* text) = 0;
  /// Replaces the first run of text. The text is taken as it stands, not as XML.
  virtual HRESULT SetText(const char16_t* text) = 0;

  /// The path that leads here from `ancestor` or, when that is null or no ancestor, from the root.
  virtual HRESULT GetPath(BSTR* path, IMNode* ancestor) = 0;
  /// The parent. S_FALSE for a root.
  virtual HRESULT GetParent(IMNode** parent) = 0;
  /// Takes the node out of its tree and empties it; only its name remains. A root stays as it is: S_FALSE.
  virtual HRESULT Detach() = 0;

  /// The number of child nodes. Runs of text and the option declarations ("attributes_info") do not count.
  virtual HRESULT GetChildCount(int32_t* count) = 0;
  /// One of those children and its name, both optional. 0x80070585 for a bad index.
  virtual HRESULT GetChild(int32_t index, BSTR* name, IMNode** child) = 0;
  /// Appends a new node at `path`, even if one of that name exists. `text` and `child` are optional.
  /// E_INVALIDARG for an empty path, here and in the next two operations.
  virtual HRESULT AddChild(const char16_t* path, const char16_t* text, IMNode** child) = 0;
  /// The first node at `path` (`child` is optional). When there is none: 0x80070490, or a new one if `create` is not 0.
  virtual HRESULT FindChild(const char16_t* path, int32_t create, IMNode** child) = 0;
  /// Removes the first node at `path`. S_FALSE when there is none.
  virtual HRESULT RemoveChild(const char16_t* path) = 0;
  /// Removes the children and the text, and the attributes too if `withAttributes` is not 0.
  virtual HRESULT Clear(int32_t withAttributes) = 0;

  /// Replaces the node's content by the first element of `xml`, and its name too if `takeName` is not 0. Element names
  /// become lower case. Malformed XML is read as far as it makes sense; E_INVALIDARG means that it holds no element.
  virtual HRESULT LoadXml(const char16_t* xml, int32_t takeName) = 0;
  /// The node and everything below it as indented XML.
  virtual HRESULT GetXml(BSTR* xml) = 0;
  /// A copy of the node and everything below it, without a parent.
  virtual HRESULT Clone(IMNode** copy) = 0;

  DREVO_RESERVED_SLOT(40)

  /// An attribute of a schema kept outside the tree. There is no such schema: always null and S_FALSE.
  virtual HRESULT GetSchemaAttr(const char16_t* name, BSTR* text) = 0;
};

}  // namespace drevo
