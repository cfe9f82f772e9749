// The module libraries built for the tests (KT_TEST_MODULES): their module
// names in Windows form ("Z:\...\test_modules\tst"), host paths, and
// whether the process has a library mapped.
#pragma once

#include <dlfcn.h>

#include <string>

class TestModules {
 public:
  // The module name of a test module, with its directory.
  static std::string Name(const std::string& shortName) { return Directory() + "\\" + shortName; }

  // The library file the loader maps for it.
  static std::string LibraryPath(const std::string& shortName) {
    return Directory() + "\\ktwin" + shortName + ".so";
  }

  static bool Mapped(const std::string& shortName) {
    std::string path = std::string(KT_TEST_MODULES) + "/ktwin" + shortName + ".so";
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle) dlclose(handle);
    return handle != nullptr;
  }

 private:
  static std::string Directory() {
    std::string directory = std::string("Z:") + KT_TEST_MODULES;
    for (char& c : directory)
      if (c == '/') c = '\\';
    return directory;
  }
};
