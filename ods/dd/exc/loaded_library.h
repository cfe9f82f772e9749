// A system library loaded for one use and unloaded when it goes, with its
// entry points bound by name.
#pragma once

#include "platform/module_library.h"

class Ex2LoadedLibrary {
 public:
  explicit Ex2LoadedLibrary(const char* name) : handle_(platform::LoadLibrary(name)) {}
  ~Ex2LoadedLibrary() {
    if (handle_) platform::FreeLibrary(handle_);
  }
  Ex2LoadedLibrary(const Ex2LoadedLibrary&) = delete;
  Ex2LoadedLibrary& operator=(const Ex2LoadedLibrary&) = delete;

  bool Loaded() const { return handle_ != nullptr; }
  // False when the library lacks the entry point (or is not loaded).
  template <typename F>
  bool Bind(F* slot, const char* name) {
    *slot = handle_ ? reinterpret_cast<F>(platform::GetProcAddress(handle_, name)) : nullptr;
    return *slot != nullptr;
  }

 private:
  HANDLE handle_;
};
