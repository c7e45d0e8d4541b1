#include "module.h"

#include <dlfcn.h>

#include <cstdio>
#include <stdexcept>

#include "drevo/module.h"

using namespace drevo;

namespace host {
namespace {

const char* Explain(HRESULT result) {
  switch (result) {
    case kErrFileNotFound:
    case kErrPathNotFound: return "there is no such file";
    case E_ACCESSDENIED: return "access is denied";
    case kErrCannotOpen: return "it is missing, out of reach or in no known format";
    case kErrBadIndexFile: return "its index file is damaged";
    case kErrTimeout: return "it did not answer in time";
    case kErrConnectionLost: return "the connection was lost";
    case kErrEndOfFile:
    case kErrEndOfStream: return "it holds no further frame";
    case kErrNoDecoder:
    case kErrUnsupportedStream:
    case kErrUnsupportedFormat: return "its format is not supported";
    case kErrUnsupportedVideo: return "its video cannot be decoded";
    case kErrUnsupportedAudio: return "its audio cannot be decoded";
    case kErrNotSupported: return "the source does not allow that";
    case kErrNotFound: return "it was not found";
    case E_INVALIDARG: return "an argument is not valid";
    case E_OUTOFMEMORY: return "there is not enough memory";
    case E_ABORT: return "interrupted";
    default: return "it failed; drevo/result.h names the code";
  }
}

}  // namespace

void Check(HRESULT result, const std::string& action) {
  if (Succeeded(result)) return;
  char code[16];
  std::snprintf(code, sizeof code, " (0x%08X)", static_cast<uint32_t>(result));
  throw std::runtime_error("cannot " + action + ": " + Explain(result) + code);
}

ComPtr<IDrevo> CreateFileObject() {
  const auto path = std::filesystem::canonical("/proc/self/exe").parent_path() / "../lib/libDrevoFFM.so";
  void* const module = dlopen(path.c_str(), RTLD_NOW);
  void* const entry = module ? dlsym(module, "DllGetClassObject") : nullptr;
  if (!entry) throw std::runtime_error(dlerror());
  const auto getClassObject = reinterpret_cast<decltype(&DllGetClassObject)>(entry);

  ComPtr<IClassFactory> factory;
  ComPtr<IDrevo> file;
  Check(getClassObject(CLSID_DrevoFFM_I, IClassFactory::kIid, factory.PutVoid()), "get the class factory");
  Check(factory->CreateInstance(nullptr, IDrevo::kIid, file.PutVoid()), "create the file object");
  return file;
}

}  // namespace host
