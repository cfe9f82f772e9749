// The root of a program's main class: keeps the process's argument count
// and vector (not copied, not owned) for the program and for libraries
// that take them, such as the GUI toolkit. Independent of the profile
// overrides, which search the joined command line.
#pragma once

#include <cstdint>

#include "sup++/core/y_base.h"
#include "sup++/text/y_string.h"

namespace TQ {

class YMain : public YBase {
 public:
  YMain(int32_t argc, char** argv);
  ~YMain() override;

  // The program's body.
  virtual void Run() = 0;
  virtual int32_t GetArgC() const { return m_argc; }
  // The stored count itself, for libraries that may change it.
  virtual int32_t& GetArgCRef() { return m_argc; }
  virtual char** GetArgV() const { return m_argv; }

  // The argument after the first one equal to option (ASCII case ignored,
  // the program name included); empty when there is none or it is last.
  YString GetCommandlineOptionString(const YString& option) const;
  // Whether some argument equals option (ASCII case ignored).
  bool CheckCommandlineOption(const YString& option) const;

 private:
  // Index of the first argument equal to option, or -1.
  int32_t Find(const YString& option) const;

  int32_t m_argc;
  char** m_argv;
};

}  // namespace TQ
