// Least form of the resource manager until connection-owned resources
// exist: the process-global object owns one, made and destroyed with it.
#pragma once

#include "sup++/y_base.h"

namespace TQ {

class YResourceManager : public YBase {
 public:
  YResourceManager() : YBase("YResourceManager", true) {}
  ~YResourceManager() override {}

  YResourceManager(const YResourceManager&) = delete;
  YResourceManager& operator=(const YResourceManager&) = delete;
};

}  // namespace TQ
