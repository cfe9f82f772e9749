// Least form of the Windows 6.0 API wrapper held by the process-global
// object: constructor and destructor only, no library loaded.
#pragma once

#include "sup++/win/y_library_least.h"

namespace TQ {

class YV6Api : public YLibrary {
 public:
  YV6Api() : YLibrary("YV6Api") {}
  ~YV6Api() override {}
};

}  // namespace TQ
