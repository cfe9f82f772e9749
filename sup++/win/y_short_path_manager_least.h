// Least form of the short path manager held by the process-global object:
// constructor and destructor only; no short names are collected.
#pragma once

#include "sup++/core/y_base.h"

namespace TQ {

class YShortPathManager : public YBase {
 public:
  YShortPathManager() : YBase("YShortPathManager", true) {}
  ~YShortPathManager() override {}

  YShortPathManager(const YShortPathManager&) = delete;
  YShortPathManager& operator=(const YShortPathManager&) = delete;
};

}  // namespace TQ
