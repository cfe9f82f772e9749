// A long step of a page run as a work item of the support library's pool,
// the GUI thread waiting for it; a TQ::YError of the step comes back here.
#pragma once

#include <functional>

#include "sup++/thread/y_work_thread.h"

inline void RunWorkItem(const char* name, std::function<void()> body) {
  TQ::YWorkThread work(std::move(body), TQ::YString(name));
  work.Start();
  work.WaitForCompletion();
}
