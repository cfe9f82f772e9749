// Least form of the removable disk utility held by the process-global
// object: constructor and destructor only.
#pragma once

#include "sup++/core/y_base.h"

namespace TQ {

class YRemovableDiskUtil : public YBase {
 public:
  YRemovableDiskUtil() : YBase("YRemovableDiskUtil", true) {}
  ~YRemovableDiskUtil() override {}

  YRemovableDiskUtil(const YRemovableDiskUtil&) = delete;
  YRemovableDiskUtil& operator=(const YRemovableDiskUtil&) = delete;
};

}  // namespace TQ
