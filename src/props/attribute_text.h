// Attribute strings, the form in which options travel: `rate=2 info::title='a b'`. A value is bare or stands between
// quotes of either kind; there are no entities and no escapes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "drevo/node.h"
#include "props/xml_node.h"

namespace drevo {

struct AttributePair {
  std::u16string_view name;
  std::u16string_view value;
};

/// Removes the next pair from the front of `text`. Names without a value are passed over.
std::optional<AttributePair> TakeAttributePair(std::u16string_view& text);

struct ParseAttributesOptions {
  MergeMode mode = MergeMode::kOverwrite;
  /// Names are paths, whose nodes are created. A pair then overwrites in every mode.
  bool paths = true;
  /// Receives the name of every pair.
  std::vector<std::u16string>* names = nullptr;
};

/// Stores the pairs of `text` in `node` and answers whether there was one. An empty text changes nothing in any mode.
bool ParseAttributes(const XMLNodePtr& node, std::u16string_view text, const ParseAttributesOptions& options = {});

/// Appends `value` between apostrophes or, if it holds one, between quotation marks, its own turned into apostrophes.
void WriteQuotedValue(std::u16string& out, std::u16string_view value);

/// The node's attributes, each as a blank, `prefix`, its name, '=' and its quoted value.
std::u16string SaveAttributesToText(const XMLNodePtr& node, std::u16string_view prefix = {});

}  // namespace drevo
