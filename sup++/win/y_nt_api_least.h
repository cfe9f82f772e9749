// Least form of the native API wrapper held by the process-global object:
// constructor and destructor only, no library loaded.
#pragma once

#include "sup++/win/y_library_least.h"

namespace TQ {

class YNtApi : public YLibrary {
 public:
  YNtApi() : YLibrary("YNtApi") {}
  ~YNtApi() override {}
};

}  // namespace TQ
