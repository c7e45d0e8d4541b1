// The option schema: what a node tells a host about the options it takes. It lives in the tree itself:
//
//   attributes_info [inherit]            the schema of its parent and, unless they say inherit=false, of its siblings
//     <option> [type, default, values, min, max, select_from, dynamic]    a declaration; its text is the help
//       <value>                          an allowed value; its text is the help
//
// Everything here is safe on a null node.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "drevo/node.h"
#include "props/xml_node.h"

namespace drevo {

/// Declares, or declares anew, an option of a type such as "bool", and answers the declaration.
XMLNodePtr DeclareOptionType(const XMLNodePtr& node, std::u16string_view option, std::u16string_view type,
                             std::u16string_view help = {});

/// Declares, or declares anew, a choice among `values`; `fixed` allows no others. `helps` runs parallel to the values
/// and may be shorter. With helps or `valueNodes`, which receives them, every value gets a node of its own.
XMLNodePtr DeclareOptionValues(const XMLNodePtr& node, std::u16string_view option, NameList values, NameList helps,
                               bool fixed, std::vector<XMLNodePtr>* valueNodes = nullptr);

/// Whether the node has a schema of its own.
bool HasOptionSchema(const XMLNodePtr& node);

/// The declarations that apply to the node: those it inherits from its parent, then its own.
std::vector<XMLNodePtr> GetDeclarations(const XMLNodePtr& node);

/// What a host may set on the node, each name once: its own declared options, the inherited ones, then its attributes.
/// Empty when no schema applies.
std::vector<std::u16string> EnumAttributeInfo(const XMLNodePtr& node);

struct Declaration {
  XMLNodePtr node;    ///< Null when the option is not declared.
  XMLNodePtr schema;  ///< The schema that holds it.
};

/// An option's declaration in the node's own schema, else in the inherited one.
Declaration GetAttributeInfoNode(const XMLNodePtr& node, std::u16string_view option);

/// The node that describes one of an option's values; an empty `value` stands for the option's current one.
XMLNodePtr FindValueInfoNode(const XMLNodePtr& node, std::u16string_view option, std::u16string_view value);

/// One field of an option's declaration; empty when either is missing.
std::u16string GetOptionInfo(const XMLNodePtr& node, std::u16string_view option, OptionInfo kind);

}  // namespace drevo
