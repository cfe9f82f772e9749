// The driver class of each build of the volume agent module: its short
// name and the Windows versions it applies to. Every build holds the three;
// its module entry (vam_module.cpp) makes the one of KT_VAM_WINVER.
#pragma once

#include "ods++/server/vam/core/y_vam_driver_base.h"

// Windows 6.0 and later.
class YV60Driver : public YVamDriverBase {
 public:
  YV60Driver() : YVamDriverBase("v60") {}
  ~YV60Driver() override {}
  void Detect() override;
};

// Exactly Windows 5.2.
class YV52Driver : public YVamDriverBase {
 public:
  YV52Driver() : YVamDriverBase("v52") {}
  ~YV52Driver() override {}
  void Detect() override;
};

// Exactly Windows 5.1.
class YV51Driver : public YVamDriverBase {
 public:
  YV51Driver() : YVamDriverBase("v51") {}
  ~YV51Driver() override {}
  void Detect() override;
};
