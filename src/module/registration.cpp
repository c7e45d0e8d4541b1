/*
 * Keeps the registry entries by which COM finds the class. The two program names lead to the class
 * id, and the class key leads back to them, to this module and to the type library. One list
 * serves both directions: its values are written, or its keys removed.
 */
#include "module/registration.h"

#include "drevo/file.h"
#include "platform/com/class_table.h"
#include "platform/os/process.h"
#include "platform/os/registry.h"

namespace drevo {
namespace {

constexpr auto kDescription = u"DrevoFFM_I Class";
constexpr auto kProgId = u"DrevoFFM.DrevoFFM_I.1";
constexpr auto kVersionIndependentProgId = u"DrevoFFM.DrevoFFM_I";
constexpr GUID kTypeLibrary = MakeGuid("E3E07AAE-E2D1-4548-B0C5-AC5C3D63A308");

struct Entry {
  std::u16string key;
  std::u16string text;
  // Given only for a value beside the key's own text, as for ThreadingModel.
  std::u16string_view name = {};
};

std::vector<Entry> Entries() {
  const std::u16string clsid = GuidToText(CLSID_DrevoFFM_I);
  const std::u16string classKey = ClassKey(CLSID_DrevoFFM_I);
  const std::u16string progIdKey = SubKey(kClassesRoot, kProgId);
  const std::u16string independentKey = SubKey(kClassesRoot, kVersionIndependentProgId);
  return {
      {progIdKey, kDescription},
      {SubKey(progIdKey, u"CLSID"), clsid},
      {independentKey, kDescription},
      {SubKey(independentKey, u"CLSID"), clsid},
      {SubKey(independentKey, u"CurVer"), kProgId},
      {classKey, kDescription},
      {SubKey(classKey, u"ProgID"), kProgId},
      {SubKey(classKey, u"VersionIndependentProgID"), kVersionIndependentProgId},
      {SubKey(classKey, u"InprocServer32"), ModulePath()},
      {SubKey(classKey, u"InprocServer32"), u"Free", u"ThreadingModel"},
      {SubKey(classKey, u"TypeLib"), GuidToText(kTypeLibrary)},
  };
}

}  // namespace

HRESULT UpdateRegistry(bool enter) {
  return Registry::Update([enter](Registry& registry) {
    // Entering also starts with this, so as not to write over an earlier registration.
    registry.Remove(ClassKey(CLSID_DrevoFFM_I));
    for (const Entry& entry : Entries()) {
      if (enter) {
        registry.Set(entry.key, entry.name, entry.text);
      } else {
        // Also called for keys that are already gone: the class key went first, and InprocServer32
        // is listed twice.
        registry.Remove(entry.key);
      }
    }
  });
}

}  // namespace drevo
