// The object behind every node: the storage, and the host's interfaces as a thin adapter over it.

#include "drevo/node.h"
#include "platform/com/com_object.h"
#include "props/attribute_text.h"
#include "props/copy.h"
#include "props/lineage.h"
#include "props/props.h"
#include "props/schema.h"
#include "props/xml/reader.h"
#include "props/xml/writer.h"

namespace drevo {
namespace {

using InText = const char16_t*;

bool IsEmpty(InText text) { return ViewOf(text).empty(); }

// The value's type is not deduced, so that nullptr or a plain 0 converts to whatever `out` points
// to. A null `out` is passed over, which makes the output optional.
template <class T>
void Store(T* out, std::type_identity_t<T> value) {
  if (out) *out = value;
}

/// An empty text goes out as null.
void StoreTextOrNull(BSTR* out, std::u16string_view text) {
  if (!text.empty()) StoreText(out, text);
}

// Detach hands the reference to the caller, who has to release it. A null node goes out as a null
// pointer.
template <class Interface>
void StoreNode(Interface** out, const XMLNodePtr& node) {
  if (out) *out = AsInterface(node).Detach();
}

/// Runs a slot whose one output is required, and starts out as null or 0.
template <class T, class Body>
HRESULT Answer(T* out, Body&& body) {
  // The body runs only with a valid `out` that has been cleared, so it can write through it
  // without a test, and a body that fails before storing leaves null or 0 behind.
  if (!out) return E_POINTER;
  *out = {};
  return Guarded(body);
}

// The result is S_OK even when the text is empty; the caller then sees a null string.
template <class MakeText>
HRESULT AnswerText(BSTR* out, MakeText&& makeText) {
  return Answer(out, [&] {
    StoreTextOrNull(out, makeText());
    return S_OK;
  });
}

/// Runs a slot that cannot do without a path.
template <class Body>
HRESULT WithPath(InText path, Body&& body) {
  // The path is rejected before the body runs, so an empty one changes nothing in the node.
  return IsEmpty(path) ? E_INVALIDARG : Guarded(body);
}

/// The slots of IMAttributes. They are a class of their own, beside the storage, because many operations of the two
/// share a name but not a meaning.
class IMAttributesImpl : public IMNode {
 public:
  HRESULT GetCount(int32_t* count) final {
    // S_FALSE tells that there are no attributes. The count itself is optional.
    const int attributes = node_.GetAttrCount();
    Store(count, attributes);
    return attributes > 0 ? S_OK : S_FALSE;
  }

  HRESULT GetAt(int32_t index, BSTR* name, BSTR* value) final {
    Store(name, nullptr);
    Store(value, nullptr);
    return Guarded([&] {
      const std::optional<Attribute> attribute = node_.GetAttrAt(index);
      if (!attribute) return kErrBadIndex;
      // The name is copied first but handed out last. If storing the value fails, the local Bstr
      // still owns the copy and the caller's name stays null.
      Bstr nameCopy(attribute->name);
      StoreText(value, attribute->text);
      if (name) *name = nameCopy.Detach();
      return S_OK;
    });
  }

  HRESULT Remove(InText path) final {
    return Guarded([&] { return RemoveAttr(&node_, ViewOf(path)) ? S_OK : kErrNotFound; });
  }

  HRESULT RemoveAll() final {
    node_.ClearAttributes();
    return S_OK;
  }

  HRESULT SetString(InText path, InText value) final { return SetValue(path, ViewOf(value)); }
  // Any nonzero number is stored as the boolean true, because the comparison makes SetValue work
  // with bool instead of int32_t.
  HRESULT SetBool(InText path, int32_t value) final { return SetValue(path, value != 0); }
  HRESULT SetInt(InText path, int32_t value) final { return SetValue(path, value); }
  HRESULT SetDouble(InText path, double value) final { return SetValue(path, value); }

  HRESULT GetStringOrDefault(InText path, int32_t* found, BSTR* value) final {
    Store(found, 0);
    Store(value, nullptr);
    return Guarded([&] {
      // A stored value gives S_OK and found = 1. Otherwise the answer is S_FALSE with found = 0,
      // and `value` carries the option's declared default, or null if that is empty.
      const auto text = TryGet<std::u16string>(&node_, ViewOf(path));
      if (!text) {
        StoreTextOrNull(value, GetOptionInfo(&node_, ViewOf(path), OptionInfo::kDefault));
        return S_FALSE;
      }
      StoreText(value, *text);
      Store(found, 1);
      return S_OK;
    });
  }

  HRESULT GetString(InText path, BSTR* value) final {
    return Answer(value, [&] {
      // An attribute that exists but is empty still answers S_OK; only a missing one gives
      // kErrNotFound.
      const auto text = TryGet<std::u16string>(&node_, ViewOf(path));
      if (text) StoreText(value, *text);
      return text ? S_OK : kErrNotFound;
    });
  }

  HRESULT GetInt(InText path, int32_t* value) final { return GetNumber<int32_t>(path, value); }
  // The text is read as a bool and then widened, so the caller gets exactly 0 or 1.
  HRESULT GetBool(InText path, int32_t* value) final { return GetNumber<bool>(path, value); }
  HRESULT GetDouble(InText path, double* value) final { return GetNumber<double>(path, value); }

  HRESULT SetFromText(InText text, MergeMode mode) final {
    if (!text) return E_INVALIDARG;
    return Guarded([&] { return ParseAttributes(&node_, text, {.mode = mode}) ? S_FALSE : S_OK; });
  }

  HRESULT GetAllText(BSTR* text) final {
    return Answer(text, [&] {
      StoreText(text, SaveAttributesToText(&node_));
      return S_OK;
    });
  }

  HRESULT Clone(IMAttributes** copy) final {
    return Answer(copy, [&] {
      const XMLNodePtr clone = CreateNode(u"m_attributes");
      MergeAttributes(&node_, clone, MergeMode::kOverwrite);
      StoreNode(copy, clone);
      return S_OK;
    });
  }

  HRESULT CopyFrom(IMAttributes* source, MergeMode mode) final {
    if (!source) return E_INVALIDARG;
    // This must precede the clearing below, or replacing a node's attributes with its own would
    // lose them all.
    if (IsSameObject(source, this)) return S_OK;
    return Guarded([&] {
      if (mode == MergeMode::kReplace) node_.ClearAttributes();
      // The source is read through its interface alone, so it may be any implementation. Starting
      // from 0 means that a GetCount that fails without writing copies nothing.
      int32_t count = 0;
      source->GetCount(&count);
      for (int32_t i = 0; i < count; ++i) {
        Bstr name;
        Bstr text;
        // An attribute that cannot be read is skipped and the rest are still copied, so S_OK does
        // not promise a complete copy.
        if (Failed(source->GetAt(i, name.Put(), text.Put()))) continue;
        Set(&node_, name.View(), text.View(), {.overwrite = mode != MergeMode::kKeep, .createNodes = false});
      }
      return S_OK;
    });
  }

  HRESULT GetInfoCount(int32_t* count) final {
    return Answer(count, [&] {
      *count = static_cast<int32_t>(GetDeclarations(&node_).size());
      return *count > 0 ? S_OK : S_FALSE;
    });
  }

  HRESULT GetInfoName(int32_t index, BSTR* name) final {
    return Answer(name, [&] {
      // A negative index is a bad argument, while one at or past the end is kErrBadIndex, which
      // lets a caller count upward until that answer.
      if (index < 0) return E_INVALIDARG;
      const std::vector<XMLNodePtr> declarations = GetDeclarations(&node_);
      if (index >= std::ssize(declarations)) return kErrBadIndex;
      StoreText(name, declarations[index]->GetName());
      return S_OK;
    });
  }

  HRESULT GetInfo(InText option, OptionInfo kind, BSTR* text) final {
    return Answer(text, [&] {
      if (IsEmpty(option) || kind < OptionInfo::kHelp || kind > OptionInfo::kDynamic) return E_INVALIDARG;
      StoreTextOrNull(text, GetOptionInfo(&node_, option, kind));
      // An empty text was never stored, so the pointer is still null and the answer is S_FALSE.
      return *text ? S_OK : S_FALSE;
    });
  }

  HRESULT GetValueInfo(InText option, InText value, InText field, BSTR* text) final {
    return Answer(text, [&] {
      if (IsEmpty(option) || IsEmpty(value)) return E_INVALIDARG;
      // S_FALSE means that the value has no description at all. If it has one but the requested
      // field is empty, the answer is S_OK with a null string.
      const XMLNodePtr info = FindValueInfoNode(&node_, option, value);
      if (!info) return S_FALSE;
      // Without a field name the text of the description node itself is given.
      StoreTextOrNull(text, IsEmpty(field) ? info->GetText() : Get<std::u16string>(info, field));
      return S_OK;
    });
  }

 protected:
  // Only stores the reference. The destructor is protected and not virtual, so an object cannot be
  // deleted through this class; its life ends through Release.
  explicit IMAttributesImpl(XMLNodeImpl& node) : node_(node) {}
  ~IMAttributesImpl() = default;

  // The storage part of the same object, so it is neither owned nor counted here.
  XMLNodeImpl& node_;

 private:
  // Shared by the four setters; the type of `value` selects how Set writes it. A refusal by Set is
  // reported as E_INVALIDARG.
  template <class T>
  HRESULT SetValue(InText path, T value) {
    return WithPath(path, [&] { return Set(&node_, path, value) ? S_OK : E_INVALIDARG; });
  }

  // `T` is the type the text is read as and `Out` the type the caller receives. If no value can be
  // had, `out` keeps the 0 that Answer put there.
  template <class T, class Out>
  HRESULT GetNumber(InText path, Out* out) {
    return Answer(out, [&] {
      const std::optional<T> value = TryGet<T>(&node_, ViewOf(path));
      if (value) *out = *value;
      return value ? S_OK : kErrNotFound;
    });
  }
};

/// The slots that IMNode adds.
class IMNodeImpl : public IMAttributesImpl {
 public:
  HRESULT GetName(BSTR* name) final {
    return AnswerText(name, [&] { return node_.GetName(); });
  }

  HRESULT SetName(InText name) final {
    return WithPath(name, [&] {
      node_.SetName(name);
      return S_OK;
    });
  }

  HRESULT GetText(BSTR* text) final {
    return AnswerText(text, [&] { return node_.GetText(); });
  }

  HRESULT SetText(InText text) final {
    return Guarded([&] {
      node_.SetNodeText(ViewOf(text));
      return S_OK;
    });
  }

  HRESULT GetPath(BSTR* path, IMNode* ancestor) final {
    return AnswerText(path, [&] {
      // Climbs from this node, itself included, to the one that is the same object as `ancestor`.
      // If none matches, the climb ends past the root and `stop` is null.
      XMLNodePtr stop(&node_);
      while (stop && !IsSameObject(AsInterface(stop).Get(), ancestor)) stop = stop->GetParent();
      // The qualification is needed because the member of the same name hides the free function.
      return drevo::GetPath(&node_, stop.Get());
    });
  }

  HRESULT GetParent(IMNode** parent) final {
    return Answer(parent, [&] {
      // A node without a parent stores null, which the next line turns into S_FALSE.
      StoreNode(parent, node_.GetParent());
      return *parent ? S_OK : S_FALSE;
    });
  }

  HRESULT Detach() final {
    return Guarded([&] {
      if (!node_.SetParent(nullptr, true)) return S_FALSE;
      node_.Reset();
      return S_OK;
    });
  }

  HRESULT GetChildCount(int32_t* count) final {
    return Answer(count, [&] {
      *count = static_cast<int32_t>(node_.GetVisibleChildren().size());
      return S_OK;
    });
  }

  HRESULT GetChild(int32_t index, BSTR* name, IMNode** child) final {
    Store(name, nullptr);
    Store(child, nullptr);
    return Guarded([&] {
      const XMLNodePtr found = node_.GetChildAt(index);
      if (!found) return kErrBadIndex;
      // The name goes out before the child, so a failure while copying it does not leave a
      // reference with the caller.
      StoreText(name, found->GetName());
      StoreNode(child, found);
      return S_OK;
    });
  }

  HRESULT AddChild(InText path, InText text, IMNode** child) final {
    Store(child, nullptr);
    return WithPath(path, [&] {
      // A null text is passed on as no text, which is kept apart from an empty one.
      const XMLNodePtr added = AddChildByPath(&node_, path, text ? NameView(text) : std::nullopt);
      StoreNode(child, added);
      return added ? S_OK : E_FAIL;
    });
  }

  HRESULT FindChild(InText path, int32_t create, IMNode** child) final {
    Store(child, nullptr);
    return WithPath(path, [&] {
      // With `create` at 0 this is a pure lookup, and a missing path answers kErrNotFound.
      const XMLNodePtr found = node_.FindNode(path, {.create = create != 0}).node;
      StoreNode(child, found);
      return found ? S_OK : kErrNotFound;
    });
  }

  HRESULT RemoveChild(InText path) final {
    // Finding nothing to remove is S_FALSE, which is not a failure code, unlike the kErrNotFound
    // of Remove for attributes.
    return WithPath(path, [&] { return RemoveNode(&node_, path) ? S_OK : S_FALSE; });
  }

  HRESULT Clear(int32_t withAttributes) final {
    // The children go in either case; the flag decides only about the attributes.
    node_.ClearChildren();
    return withAttributes ? RemoveAll() : S_OK;
  }

  HRESULT LoadXml(InText xml, int32_t takeName) final {
    if (!xml) return E_INVALIDARG;
    return Guarded([&] {
      // The name is saved before parsing because the parsed text may bring its own. An empty saved
      // name means that the parsed one stays, which is the case when `takeName` is set.
      const std::u16string ownName = takeName ? u"" : node_.GetName();
      const HRESULT result = ParseXml(&node_, xml);
      // Runs whether or not the parse succeeded, so a failed load does not change the name either.
      if (!ownName.empty()) node_.SetName(ownName);
      return result;
    });
  }

  HRESULT GetXml(BSTR* xml) final {
    return AnswerText(xml, [&] { return SaveXmlToText(&node_); });
  }

  HRESULT Clone(IMNode** copy) final {
    return Answer(copy, [&] {
      StoreNode(copy, CloneNode(&node_));
      return S_OK;
    });
  }

  HRESULT GetSchemaAttr(InText /*name*/, BSTR* text) final {
    // Answers S_FALSE with a null string for any name.
    return Answer(text, [] { return S_FALSE; });
  }

 protected:
  using IMAttributesImpl::IMAttributesImpl;
  ~IMNodeImpl() = default;
};

/// One count serves the storage and the interfaces, and one address all three interfaces.
class CoXMLNode final : private ModuleLock, public XMLNodeImpl, public IMNodeImpl {
 public:
  // XMLNodeImpl precedes IMNodeImpl in the list of bases and is therefore constructed first, so
  // the reference passed on refers to a finished storage part.
  CoXMLNode(NameView nameOrText, bool isText)
      : XMLNodeImpl(nameOrText, isText), IMNodeImpl(static_cast<XMLNodeImpl&>(*this)) {}

  HRESULT QueryInterface(const GUID& iid, void** object) override {
    return Answer(object, [&] {
      // For an unknown interface the output stays null, as COM requires. Otherwise the reference
      // taken by the ComPtr passes to the caller.
      if (iid != IMNode::kIid && iid != IMAttributes::kIid && iid != IUnknown::kIid) return E_NOINTERFACE;
      *object = ComPtr<IMNode>(this).Detach();
      return S_OK;
    });
  }
  // Both bases take part in counting, so the calls are sent to the storage's counter by name. A
  // second counter would let one side destroy the object while the other still holds it.
  uint32_t AddRef() override { return XMLNodeImpl::AddRef(); }
  uint32_t Release() override { return XMLNodeImpl::Release(); }
};

}  // namespace

// Creates the full object, interfaces included, although the caller sees only the storage.
// AsInterface depends on this.
XMLNodePtr CreateNode(NameView name) { return new CoXMLNode(name, false); }

XMLNodePtr CreateTextNode(std::u16string_view text) { return new CoXMLNode(text, true); }

// The cast is unchecked: it is valid because both factories above create CoXMLNode, and a node of
// another class must never get here. A null node gives a null interface.
ComPtr<IMNode> AsInterface(const XMLNodePtr& node) { return static_cast<CoXMLNode*>(node.Get()); }

}  // namespace drevo
