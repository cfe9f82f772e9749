// Least form of the Virtual Disk Service wrapper held by the process-global
// object: constructor and destructor only.
#pragma once

#include "sup++/core/y_base.h"

namespace TQ {

class YVdsApi : public YBase {
 public:
  YVdsApi() : YBase("YVdsApi", true) {}
  ~YVdsApi() override {}

  YVdsApi(const YVdsApi&) = delete;
  YVdsApi& operator=(const YVdsApi&) = delete;
};

}  // namespace TQ
