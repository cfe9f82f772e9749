// The ControlObject operations of view objects (class 264) and job objects
// (class 265): open gives the object a server view of its own with the
// selection loaded from the object's selection hive, save stores the
// view's filter and selection with the object, close releases the view.
// Other codes go to the base class.
#pragma once

#include <cstdint>

enum : uint32_t {
  DTB_FILTER_PROPERTY = 0x1031F,
  DTB_CLASS_VIEW_OBJECT = 264,
  DTB_CLASS_JOB_OBJECT = 265,
  DTB_CLASS_OVERLAY_JOB = 833,
};

uint32_t PrvViewObjectControl(void* block);
uint32_t PrvJobObjectControl(void* block);
