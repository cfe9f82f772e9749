// A process-global object made without start-up and installed while the
// test wants one (the long-path prefix of the system form, getting rid of
// a target file, WinPE mode), for tests of the file layer that run without
// a started library.
#pragma once

#include <memory>

#include "sup++/win/y_win_global.h"
#include "sup/core/global_objects.h"

class TestGlobal {
 public:
  ~TestGlobal() { Set(false); }
  // Makes and installs one (true) or removes and deletes it (false).
  void Set(bool exists) {
    PrvSetGlobal(nullptr);
    global_.reset();
    if (!exists) return;
    global_.reset(new TQ::YGlobal());
    PrvSetGlobal(global_.get());
  }
  TQ::YGlobal* get() const { return global_.get(); }

 private:
  std::unique_ptr<TQ::YGlobal> global_;
};
