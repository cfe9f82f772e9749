// Least form of the cluster API wrapper held by the process-global object:
// constructor and destructor only, no library loaded.
#pragma once

#include "sup++/win/y_library_least.h"

namespace TQ {

class YClusterApi : public YLibrary {
 public:
  YClusterApi() : YLibrary("YClusterApi") {}
  ~YClusterApi() override {}
};

}  // namespace TQ
