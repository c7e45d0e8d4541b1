// Whether a value is one that an option takes, by what its declaration says of it. A host that sets an option to a
// value that does not fit is told so, where otherwise the option's reader would make something of it in silence
// ("abc" read as 0, "maybe" as false) or pass over it.
#pragma once

#include <string_view>

#include "props/xml_node.h"

namespace drevo {

/// The type words whose values are checked. The declarer's other words ("text", "path", "list") take any text.
namespace option_type {
inline constexpr std::u16string_view kBool = u"bool";
inline constexpr std::u16string_view kInt = u"int";
inline constexpr std::u16string_view kUnsigned = u"uint";
inline constexpr std::u16string_view kMilliseconds = u"ms";
inline constexpr std::u16string_view kFrames = u"frames";
inline constexpr std::u16string_view kDouble = u"double";
inline constexpr std::u16string_view kSeconds = u"seconds";
inline constexpr std::u16string_view kIntegers = u"integers";  ///< A list, such as "8,4".
inline constexpr std::u16string_view kNumbers = u"numbers";    ///< A list, such as "-6,0".
inline constexpr std::u16string_view kRatio = u"x:y";
inline constexpr std::u16string_view kChoice = u"option_fixed";
}  // namespace option_type

/// Whether `value` fits `declaration`: its type, its "min" and "max" (inclusive, for each number of a list), and for a
/// number also one of its "values", which stand in for one ("auto"); a choice takes only its values. Names compare
/// without case. Any value fits where nothing is declared, and the empty value, which leaves the option to its default,
/// fits every declaration.
bool FitsDeclaration(const XMLNodePtr& declaration, std::u16string_view value);

/// Whether the option `name` of `node` takes `value`, by its declaration in the node's schema. A path ("a::b") is no
/// option of the node and takes anything.
bool FitsOption(const XMLNodePtr& node, std::u16string_view name, std::u16string_view value);

/// Whether every pair of an options text, such as "loop=true in=2.5", fits its option.
bool FitsOptionsText(const XMLNodePtr& node, std::u16string_view text);

}  // namespace drevo
