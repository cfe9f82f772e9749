// Least form of a run-time loaded system library until the Windows
// platform wrappers exist: the system libraries they load have no stand-in
// on this platform, so none is loaded and every entry point stays null.
#pragma once

#include "platform/module_library.h"
#include "platform/types.h"
#include "sup++/core/y_base.h"

namespace TQ {

class YLibrary : public YBase {
 public:
  explicit YLibrary(const char* classTag) : YBase(classTag, true), m_library(nullptr) {}
  ~YLibrary() override { FreeLibrary(); }

  YLibrary(const YLibrary&) = delete;
  YLibrary& operator=(const YLibrary&) = delete;

  bool LibraryLoaded() const { return m_library != nullptr; }
  // Frees the library when one was loaded.
  void FreeLibrary() {
    if (m_library != nullptr) platform::FreeLibrary(m_library);
    m_library = nullptr;
  }

 protected:
  HANDLE m_library;
};

}  // namespace TQ
