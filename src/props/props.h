// Options and information by path: the header that most code needs of the property tree.
//
//   const int cache = Get(props, u"forward.cache", 3);
//   Set(props, u"info::hw_acceleration", u"none");
//
// Everything here may be called on any thread and on a null node, which has no attributes and takes none.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "props/xml_node.h"

namespace drevo {

template <class T, class... Types>
concept OneOf = (std::same_as<T, Types> || ...);

template <class T>
concept ReadableAttr = OneOf<T, bool, int32_t, uint32_t, int64_t, uint64_t, double, std::u16string>;

/// Mind that the text of a `uint32_t` is hexadecimal. A `uint8_t` is stored as an `int32_t`.
template <class T>
concept StorableNumber = OneOf<T, bool, uint8_t, int32_t, uint32_t, int64_t, double>;

/// The attribute at `path` as a `T`, whatever it was stored as; nothing when it is absent. The value keeps the
/// conversion, so reading a number again neither parses nor allocates.
template <ReadableAttr T>
std::optional<T> TryGet(const XMLNodePtr& node, std::u16string_view path);

/// As TryGet, with `fallback` for an absent attribute. One that is present but empty gives 0 or the empty text.
template <ReadableAttr T>
T Get(const XMLNodePtr& node, std::u16string_view path, T fallback = {}) {
  return TryGet<T>(node, path).value_or(std::move(fallback));
}
std::u16string Get(const XMLNodePtr& node, std::u16string_view path, std::u16string_view fallback);

/// The position of the attribute's text in `names`, compared without regard to case; nothing when either is missing.
std::optional<int> GetAttrEnum(const XMLNodePtr& node, std::u16string_view path, NameList names);

struct SetOptions {
  bool overwrite = true;    ///< Replace the value of an attribute that exists.
  bool createNodes = true;  ///< Create the nodes that are missing along the path.
  bool createAttr = true;   ///< Create the attribute when it is absent.
  bool plainName = false;   ///< The path is a single name, "::" or not: for names that come out of a file.
  int position = kAtEnd;    ///< Where among the node's attributes a new one goes.
};

/// Stores `value` in the attribute at `path`, and answers whether it did.
template <StorableNumber T>
bool Set(const XMLNodePtr& node, std::u16string_view path, T value, const SetOptions& options = {});
bool Set(const XMLNodePtr& node, std::u16string_view path, std::u16string_view text, const SetOptions& options = {});
bool Set(const XMLNodePtr& node, std::u16string_view path, std::string_view utf8, const SetOptions& options = {});

bool HasAttr(const XMLNodePtr& node, std::u16string_view path);
bool RemoveAttr(const XMLNodePtr& node, std::u16string_view path);

/// The first node at `path`, or null. Here and below, the empty path leads to `node` itself.
XMLNodePtr GetNode(const XMLNodePtr& node, std::u16string_view path);
/// As GetNode; the nodes that are missing are created, each at `position` among its siblings.
XMLNodePtr GetOrCreateNode(const XMLNodePtr& node, std::u16string_view path, int position = kAtEnd);
/// As GetNode, for the `n`-th (from 0) of the children that bear the path's last name.
XMLNodePtr FindNthNode(const XMLNodePtr& node, std::u16string_view path, size_t n);
/// Sets the text of the node at `path`. False when there is none and `create` is not set.
bool SetTextByPath(const XMLNodePtr& node, std::u16string_view path, std::u16string_view text, bool create = true);

/// A new node at `path`, even if one of that name exists. The nodes above it are found or created.
XMLNodePtr AddChildByPath(const XMLNodePtr& node, std::u16string_view path,
                          std::optional<std::u16string_view> text = {}, int position = kAtEnd);
/// Removes the first node at `path` from its parent. False when there is none, and for the empty path.
bool RemoveNode(const XMLNodePtr& node, std::u16string_view path);

}  // namespace drevo
