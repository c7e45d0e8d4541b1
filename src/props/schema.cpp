#include "props/schema.h"

#include "props/props.h"

namespace drevo {
namespace {

constexpr std::u16string_view kType = u"type";
constexpr std::u16string_view kValues = u"values";
constexpr std::u16string_view kSelectFrom = u"select_from";
constexpr char16_t kValueSeparator = u'|';

struct Schemas {
  XMLNodePtr own;
  XMLNodePtr inherited;
};

Schemas FindSchemas(const XMLNodePtr& node) {
  if (!node) return {};
  XMLNodePtr own = GetNode(node, kSchemaNodeName);
  XMLNodePtr inherited = Get(own, u"inherit", true) ? GetNode(node->GetParent(), kSchemaNodeName) : nullptr;
  return {std::move(own), std::move(inherited)};
}

std::vector<XMLNodePtr> VisibleChildrenOf(const XMLNodePtr& first, const XMLNodePtr& second) {
  std::vector<XMLNodePtr> children = first ? first->GetVisibleChildren() : std::vector<XMLNodePtr>();
  if (!second) return children;
  for (XMLNodePtr& child : second->GetVisibleChildren()) children.push_back(std::move(child));
  return children;
}

XMLNodePtr Redeclare(const XMLNodePtr& node, std::u16string_view option) {
  if (option.empty()) return nullptr;
  XMLNodePtr declaration = GetOrCreateNode(GetOrCreateNode(node, kSchemaNodeName), option);
  if (declaration) declaration->Reset();
  return declaration;
}

std::u16string JoinValues(NameList values) {
  std::u16string joined;
  for (const std::u16string_view value : values) joined.append(value).push_back(kValueSeparator);
  if (!joined.empty()) joined.pop_back();
  return joined;
}

/// The declaration that this one takes its values from, or null.
XMLNodePtr FindValueSource(const Declaration& declaration) {
  const auto source = Get<std::u16string>(declaration.node, kSelectFrom);
  return source.empty() ? nullptr : GetNode(declaration.schema, source);
}

std::u16string ListValues(const Declaration& declaration) {
  const bool borrows = !HasAttr(declaration.node, kValues) && !declaration.node->GetChildAt(0);
  const XMLNodePtr source = borrows ? FindValueSource(declaration) : declaration.node;
  if (!source) return u"";
  if (auto listed = TryGet<std::u16string>(source, kValues)) return std::move(*listed);

  std::u16string values;
  for (const XMLNodePtr& value : source->GetVisibleChildren()) {
    if (const std::u16string name = value->GetName(); !name.empty()) values += name + kValueSeparator;
  }
  return values;
}

}  // namespace

XMLNodePtr DeclareOptionType(const XMLNodePtr& node, std::u16string_view option, std::u16string_view type,
                             std::u16string_view help) {
  XMLNodePtr declaration = Redeclare(node, option);
  Set(declaration, kType, type);
  if (declaration) declaration->AppendText(help);
  return declaration;
}

XMLNodePtr DeclareOptionValues(const XMLNodePtr& node, std::u16string_view option, NameList values, NameList helps,
                               bool fixed, std::vector<XMLNodePtr>* valueNodes) {
  XMLNodePtr declaration = Redeclare(node, option);
  if (!declaration) return nullptr;
  if (helps.empty() && !valueNodes) {
    Set(declaration, kValues, JoinValues(values));
  } else {
    for (size_t i = 0; i < values.size(); ++i) {
      XMLNodePtr value = declaration->AddNewChild(values[i]);
      if (i < helps.size()) value->AppendText(helps[i]);
      if (valueNodes) valueNodes->push_back(std::move(value));
    }
  }
  Set(declaration, kType, fixed ? u"option_fixed" : u"option");
  return declaration;
}

bool HasOptionSchema(const XMLNodePtr& node) { return static_cast<bool>(GetNode(node, kSchemaNodeName)); }

std::vector<XMLNodePtr> GetDeclarations(const XMLNodePtr& node) {
  const auto [own, inherited] = FindSchemas(node);
  return VisibleChildrenOf(inherited, own);
}

std::vector<std::u16string> EnumAttributeInfo(const XMLNodePtr& node) {
  const auto [own, inherited] = FindSchemas(node);
  std::vector<std::u16string> names;
  if (!own && !inherited) return names;

  CNamedArray<bool> seen;
  const auto addOnce = [&](std::u16string name) {
    if (seen.Add(name, true)) names.push_back(std::move(name));
  };
  for (const XMLNodePtr& declaration : VisibleChildrenOf(own, inherited)) addOnce(declaration->GetName());
  for (std::u16string& name : node->GetAttrNames()) addOnce(std::move(name));
  return names;
}

Declaration GetAttributeInfoNode(const XMLNodePtr& node, std::u16string_view option) {
  if (option.empty()) return {};
  const auto [own, inherited] = FindSchemas(node);
  if (XMLNodePtr declaration = GetNode(own, option)) return {std::move(declaration), own};
  return {GetNode(inherited, option), inherited};
}

XMLNodePtr FindValueInfoNode(const XMLNodePtr& node, std::u16string_view option, std::u16string_view value) {
  const Declaration declaration = GetAttributeInfoNode(node, option);
  if (!declaration.node) return nullptr;
  const std::u16string name = value.empty() ? Get<std::u16string>(node, option) : std::u16string(value);
  if (XMLNodePtr found = declaration.node->FindChild(name)) return found;
  const XMLNodePtr source = FindValueSource(declaration);
  return source ? source->FindChild(name) : nullptr;
}

std::u16string GetOptionInfo(const XMLNodePtr& node, std::u16string_view option, OptionInfo kind) {
  const Declaration declaration = GetAttributeInfoNode(node, option);
  if (!declaration.node) return u"";
  const auto field = [&](std::u16string_view name) { return Get<std::u16string>(declaration.node, name); };
  switch (kind) {
    case OptionInfo::kHelp: return declaration.node->GetText();
    case OptionInfo::kType: return field(kType);
    case OptionInfo::kDefault: return field(u"default");
    case OptionInfo::kValues: return ListValues(declaration);
    case OptionInfo::kMin: return field(u"min");
    case OptionInfo::kMax: return field(u"max");
    case OptionInfo::kDynamic: return field(u"dynamic");
  }
  return u"";
}

}  // namespace drevo
