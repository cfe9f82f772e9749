// Least form of the managed-code driver manager held by the process-global
// object: constructor and destructor only; no driver instance is cached.
#pragma once

#include "sup++/core/y_base.h"

namespace TQ {

class YMgdMgr : public YBase {
 public:
  YMgdMgr() : YBase("YMgdMgr", true) {}
  ~YMgdMgr() override {}

  YMgdMgr(const YMgdMgr&) = delete;
  YMgdMgr& operator=(const YMgdMgr&) = delete;
};

}  // namespace TQ
