// One system library loaded at run time: the base of the classes that
// reach Windows entry points which older systems lack or which live in
// libraries the support library does not link. Each object holds its own
// load of the library and drops it on destruction; copies take their own.
// After construction the object is read-only and usable from any thread.
#pragma once

#include "platform/types.h"
#include "sup++/core/y_base.h"
#include "sup++/text/y_string.h"

namespace TQ {

class YLibrary : public YBase {
 public:
  // Loads the library. Throws TQ::YError (CRITICAL, the Win32 error, kind
  // Win32) from "TQ::YLibrary::YLibrary" when it cannot be loaded.
  explicit YLibrary(const YString& name);
  YLibrary(const YLibrary& other);
  YLibrary& operator=(const YLibrary& other);
  ~YLibrary() override;

 protected:
  // The address of an entry point into member; null when missing.
  template <typename Fn>
  void Resolve(Fn& member, const char* entryPoint) const {
    member = reinterpret_cast<Fn>(Lookup(entryPoint));
  }
  // Calls a resolved entry point; a missing one throws TQ::YError
  // (SUP_EXC, 105) naming file and function after tracing it at SUP_EXC.
  template <typename Fn, typename... Args>
  static auto Call(Fn entry, const char* file, const char* function, Args... args)
      -> decltype(entry(args...)) {
    if (!entry) Missing(file, function);
    return entry(args...);
  }

 private:
  void* Lookup(const char* entryPoint) const;
  [[noreturn]] static void Missing(const char* file, const char* function);
  static HANDLE Load(const YString& name, uint32_t line);

  YString m_name;
  HANDLE m_module;
};

}  // namespace TQ
