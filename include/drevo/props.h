// The options of an object and the information about its source, as a tree of named texts.
#pragma once

#include "drevo/bstr.h"
#include "drevo/unknown.h"

namespace drevo {

/// Names are paths with "::" between the nodes, such as "info::video.0::width"; case does not matter.
/// Out pointers that are null are skipped, unless they are an operation's only result.
struct IMProps : IUnknown {
  static constexpr GUID kIid = MakeGuid("4F366020-473F-4AD5-A5C2-428FE0C8E03E");

  /// Sets one value. Without a name, `value` is a text of name=value pairs, or XML that replaces the tree.
  virtual HRESULT SetValue(const char16_t* name, const char16_t* value) = 0;
  /// One value; S_FALSE, and nothing is stored, when there is none. A node gives its text or else its name=value
  /// pairs; no name gives the whole tree as XML.
  virtual HRESULT GetValue(const char16_t* name, BSTR* value) = 0;
  /// The number of values and child nodes of the node at `path`; no path is the root.
  virtual HRESULT GetCount(const char16_t* path, int32_t* count) = 0;
  /// One of the entries that GetCount counts: the values first, then the child nodes.
  virtual HRESULT GetByIndex(const char16_t* path, int32_t index, BSTR* name, BSTR* value, int32_t* isNode) = 0;
  /// Removes a value or a node; "_all_props_" and "_all_nodes_" remove all of the root's.
  virtual HRESULT Remove(const char16_t* name) = 0;
  /// Describes a declared option. `kind`: 0 help, 1 type, 2 default, 3 values, 4 minimum, 5 maximum, 6 dynamic.
  virtual HRESULT GetInfo(const char16_t* name, int32_t kind, BSTR* text) = 0;
  /// The number of values that a declared option offers.
  virtual HRESULT ValuesGetCount(const char16_t* name, int32_t* count) = 0;
  virtual HRESULT ValuesGetByIndex(const char16_t* name, int32_t index, BSTR* value, BSTR* help) = 0;
  /// Sets the option to one of the values that it offers.
  virtual HRESULT ValuesSetByIndex(const char16_t* name, int32_t index) = 0;
  /// The option's value and its place among those offered, or -1; S_FALSE when the option is not set.
  virtual HRESULT ValuesGetCurrent(const char16_t* name, int32_t* index, BSTR* value, BSTR* help) = 0;
};

/// On the file object, IMProps addresses the source that plays and IMProps2 the one opened through ISxReader.
/// Both show the same tree.
struct IMProps2 : IMProps {
  using Base = IMProps;
  static constexpr GUID kIid = MakeGuid("4F366720-473F-4AD5-A5C2-428FE0C8E03E");
};

}  // namespace drevo
