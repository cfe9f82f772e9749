// Least form of the mount manager wrapper held by the process-global
// object: constructor and destructor only.
#pragma once

#include "sup++/core/y_base.h"

namespace TQ {

class YWinMountMgrApi : public YBase {
 public:
  YWinMountMgrApi() : YBase("YWinMountMgrApi", true) {}
  ~YWinMountMgrApi() override {}

  YWinMountMgrApi(const YWinMountMgrApi&) = delete;
  YWinMountMgrApi& operator=(const YWinMountMgrApi&) = delete;
};

}  // namespace TQ
