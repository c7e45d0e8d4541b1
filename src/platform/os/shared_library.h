// Libraries loaded at run time.
#pragma once

#include <memory>
#include <string_view>

namespace drevo {

class SharedLibrary {
 public:
  SharedLibrary() = default;
  /// Loads a library by its path, or by its name from the library path. Its code stays mapped for good, since objects
  /// and threads that it made may outlive this owner.
  explicit SharedLibrary(std::u16string_view name);

  explicit operator bool() const { return handle_ != nullptr; }

  /// An exported function; null when there is none.
  template <class Function>
  Function* Find(const char* name) const {
    return reinterpret_cast<Function*>(FindSymbol(name));
  }

 private:
  struct Unload {
    void operator()(void* handle) const;
  };
  void* FindSymbol(const char* name) const;

  std::unique_ptr<void, Unload> handle_;
};

}  // namespace drevo
