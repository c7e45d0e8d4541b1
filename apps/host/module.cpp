/*
 * Loads the module's shared library by a path relative to the program, asks its class factory for
 * a file object, and turns failed results into exceptions with a reason in words. Check serves the
 * steps of CreateFileObject as well as the host's commands.
 */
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
    case kErrFileNotFound: return "there is no such file";
    case kErrPathNotFound: return "there is no such folder, or no server at that address";
    case E_ACCESSDENIED:
      return "it is a folder, or a file or address that may not be read, or encrypted without its key";
    case kErrCannotOpen: return "no demuxer could open it, or it holds nothing to deliver";
    case kErrNothingOpen: return "nothing is open";
    case kErrBadIndexFile: return "its index file is damaged";
    case kErrTimeout: return "it did not answer in time";
    case kErrConnectionLost: return "the network source stopped";
    case kErrEndOfFile:
    case kErrEndOfStream: return "there is nothing more to deliver";
    case kErrNoDecoder:
    case kErrUnsupportedStream:
    case kErrUnsupportedFormat: return "its format is not supported";
    case kErrUnsupportedVideo: return "its video cannot be decoded";
    case kErrUnsupportedAudio: return "its audio cannot be decoded";
    case kErrNotSupported: return "the source does not allow that";
    case kErrNotFound: return "it was not found";
    case E_INVALIDARG: return "an argument is not valid";
    case E_OUTOFMEMORY: return "there is not enough memory";
    case E_ABORT: return "the wait was broken off";
    // Check appends the code in hexadecimal, so a failure not listed here can still be looked up.
    default: return "it failed; drevo/result.h names the code";
  }
}

}  // namespace

void Check(HRESULT result, const std::string& action) {
  // Every success code passes, not S_OK alone.
  if (Succeeded(result)) return;
  // The text takes 13 characters and a terminating null, 14 bytes in all.
  char code[16];
  std::snprintf(code, sizeof code, " (0x%08X)", static_cast<uint32_t>(result));
  throw std::runtime_error("cannot " + action + ": " + Explain(result) + code);
}

ComPtr<IDrevo> CreateFileObject() {
  // Resolving the link to the running program makes the path independent of the working directory:
  // /opt/drevo/bin/drevo-host leads to /opt/drevo/bin/../lib/libDrevoFFM.so.
  const auto path = std::filesystem::canonical("/proc/self/exe").parent_path() / "../lib/libDrevoFFM.so";
  // The library stays loaded, as the returned object runs its code.
  void* const module = dlopen(path.c_str(), RTLD_NOW);
  // dlsym is skipped after a failed dlopen, so that dlerror below tells why the load failed.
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
