// The one implementation of IMProps, over the property tree of the object that derives from it.
#pragma once

#include <string_view>

#include "drevo/props.h"
#include "props/props_holder.h"

namespace drevo {

/// A call goes to the object's target when it has one, and otherwise to its own tree.
class IMPropsImpl : public IMProps2 {
 public:
  HRESULT SetValue(const char16_t* name, const char16_t* value) final;
  HRESULT GetValue(const char16_t* name, BSTR* value) final;
  HRESULT GetCount(const char16_t* path, int32_t* count) final;
  HRESULT GetByIndex(const char16_t* path, int32_t index, BSTR* name, BSTR* value, int32_t* isNode) final;
  HRESULT Remove(const char16_t* name) final;
  HRESULT GetInfo(const char16_t* name, int32_t kind, BSTR* text) final;
  HRESULT ValuesGetCount(const char16_t* name, int32_t* count) final;
  HRESULT ValuesGetByIndex(const char16_t* name, int32_t index, BSTR* value, BSTR* help) final;
  HRESULT ValuesSetByIndex(const char16_t* name, int32_t index) final;
  HRESULT ValuesGetCurrent(const char16_t* name, int32_t* index, BSTR* value, BSTR* help) final;

 protected:
  ~IMPropsImpl() = default;

  XMLNodePtr PropsRoot() const { return props_.GetNode(); }
  /// Shares another object's tree from now on, unless `root` is null.
  void SetPropsRoot(XMLNodePtr root) { props_.SetPropsRoot(std::move(root)); }

  // The hooks. None is called under a lock.

  /// The object that answers in place of this one, or null.
  virtual ComPtr<IUnknown> GetPropsTarget() { return nullptr; }
  /// The object in another process that answers for the property `name`, or null. It comes before the target, and what
  /// is set or removed there is in the own tree too, from which its successor will be set up.
  virtual ComPtr<IMProps2> GetServerProps(std::u16string_view /*name*/) { return nullptr; }
  /// Follows every successful SetValue on the own tree, and gives its result.
  virtual HRESULT OnPropertyChanged(std::u16string_view /*name*/, std::u16string_view /*value*/) { return S_OK; }

 private:
  ComPtr<IMProps> LocalTarget();
  ComPtr<IMProps> ValueTarget(const char16_t* name);
  /// Only the newer interface is trusted with option declarations.
  ComPtr<IMProps> SchemaTarget(const char16_t* name);

  PropsHolder props_;
};

/// For an object that leaves IMProps2 to another.
class IMPropsOnlyImpl : public IMPropsImpl {
 public:
  static constexpr GUID kIid = IMProps::kIid;

 protected:
  ~IMPropsOnlyImpl() = default;
};

}  // namespace drevo
