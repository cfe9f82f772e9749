// The walk over the machine's storage, bus, network and port drivers whose
// package files the disaster-recovery object backs up. It reports no file
// yet.
#pragma once

#include <functional>

#include "sup++/text/y_string.h"

class YDriverInfo {
 public:
  using FileCallback = std::function<void(const TQ::YString& path)>;

  // Never throws: a failing device set ends only its own part of the walk.
  static void ApplyToDriverClasses(const FileCallback& onFile) { (void)onFile; }
};
