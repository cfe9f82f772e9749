// The ControlObject operations of view objects (class 264) and job objects
// (class 265): open gives the object a server view of its own with the
// selection loaded from the object's selection hive, save stores the
// view's filter, redirection list and selection with the object, close
// releases the view. Jobs of classes 833 and 834 also open their record
// hive and replay its redirection list. Other codes go to the base class.
#pragma once

#include <cstdint>

enum : uint32_t {
  DTB_FILTER_PROPERTY = 0x1031F,
  DTB_CLASS_VIEW_OBJECT = 264,
  DTB_CLASS_JOB_OBJECT = 265,
  DTB_CLASS_OVERLAY_JOB = 833,
  DTB_CLASS_REDIRECTED_JOB = 834,
};

uint32_t PrvViewObjectControl(void* block);
uint32_t PrvJobObjectControl(void* block);
