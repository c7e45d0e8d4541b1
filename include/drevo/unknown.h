// The root of all interfaces, and the factory that creates objects.
//
// What holds for every interface:
// - Any thread may call any operation.
// - An object handed out through a pointer carries a reference, which the caller releases.
// - Text going in is zero-terminated UTF-16, for which a BSTR or a u"" literal will do; null means empty.
//   Text coming out is a BSTR, which the caller frees (see bstr.h).
#pragma once

#include <cstdint>

#include "drevo/guid.h"
#include "drevo/result.h"

/// Keeps the place of an operation that has no meaning in Drevo.
#define DREVO_RESERVED_SLOT(slot) \
  virtual HRESULT Reserved##slot() { return E_NOTIMPL; }

namespace drevo {

struct IUnknown {
  static constexpr GUID kIid = MakeGuid("00000000-0000-0000-C000-000000000046");

  /// Another interface of the same object, or E_NOINTERFACE and null.
  virtual HRESULT QueryInterface(const GUID& iid, void** object) = 0;
  virtual uint32_t AddRef() = 0;
  /// Drops a reference; the last one destroys the object.
  virtual uint32_t Release() = 0;

 protected:
  ~IUnknown() = default;
};

struct IClassFactory : IUnknown {
  static constexpr GUID kIid = MakeGuid("00000001-0000-0000-C000-000000000046");

  /// Creates an object. With an `outer` object the new one is aggregated into it, and `iid` must be IUnknown's.
  virtual HRESULT CreateInstance(IUnknown* outer, const GUID& iid, void** object) = 0;
  /// Keeps the module in use (non-zero), or lets go of it again (zero).
  virtual HRESULT LockServer(int32_t lock) = 0;
};

}  // namespace drevo
