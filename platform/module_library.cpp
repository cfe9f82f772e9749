#include "platform/module_library.h"

#include <dlfcn.h>

#include "platform/host_error.h"
#include "platform/win_path.h"

namespace platform {
namespace {
thread_local std::string t_loaderError;
}  // namespace

HANDLE LoadLibrary(const std::string& name) {
  std::string file = name;
  if (name.find_first_of("\\:") != std::string::npos) {
    uint32_t error = ToHostPath(name, &file);
    if (error != ERROR_SUCCESS) {
      t_loaderError = "bad path";
      SetLastError(error);
      return nullptr;
    }
  }
  void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* text = dlerror();
    t_loaderError = text ? text : "";
    SetLastError(ERROR_MOD_NOT_FOUND);
  }
  return library;
}

void* GetProcAddress(HANDLE library, const char* name) {
  dlerror();
  void* address = library ? dlsym(library, name) : nullptr;
  if (!address) {
    const char* text = dlerror();
    t_loaderError = text ? text : "";
    SetLastError(ERROR_PROC_NOT_FOUND);
  }
  return address;
}

bool FreeLibrary(HANDLE library) {
  if (!library || dlclose(library) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  return true;
}

std::string LastLoaderError() { return t_loaderError; }

}  // namespace platform
