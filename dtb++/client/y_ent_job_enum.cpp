/*
 * Filters the base enumerator's walk down to a job's selections. Begin binds the walk to the open
 * job view; Enum then pulls objects from the base until one passes the flag tests, calling Skip on
 * containers with nothing selected below them.
 */
#include "dtb++/client/y_ent_job_enum.h"

#include "dtb++/client/y_ent_util.h"

namespace DTB {

namespace {

enum : uint32_t { kVamContainer = 1814, kContainerSubClass = 7 };

// A volume agent container whose children come first.
bool ReportedAfterChildren(uint32_t classId, uint32_t subClassId) {
  return classId == kVamContainer && subClassId != kContainerSubClass;
}

}  // namespace

YEntJobEnum::YEntJobEnum(const YEntJob& job) { Begin(job); }

YEntJobEnum::YEntJobEnum(const YEntJob& job, const YObjId& start, bool recursive, uint32_t flags) {
  Begin(job, start, recursive, flags);
}

YEntJobEnum::~YEntJobEnum() {}

void YEntJobEnum::Begin(const YEntJob& job) {
  Begin(job, YEntUtil::GetFixedObjectId(YEntUtil::NETWORK_FIXED_ID), true, 0);
}

void YEntJobEnum::Begin(const YEntJob& job, const YObjId& start, bool recursive, uint32_t flags) {
  // Reading the open job view changes nothing in the job.
  YEntObjectEnum::Begin(const_cast<YEntJob&>(job).GetOpenJobView(), start, recursive, flags);
}

bool YEntJobEnum::Enum() {
  const YEntObject current = GetObject();
  // Looks at the object the previous call handed out: such a container can be returned itself, and
  // only its children are left out.
  if (current.GetClassId() == kVamContainer && current.GetSubClassId() == kContainerSubClass)
    Skip();
  while (YEntObjectEnum::Enum()) {
    const uint32_t flags = GetObject().GetFlags();
    if (flags & DTB_OBJ_CONTAINER) {
      if (flags & DTB_OBJ_SELECTED_BELOW) return true;
      Skip();
    } else if (flags & DTB_OBJ_SELECTED) {
      return true;
    }
  }
  return false;
}

void YEntJobEnum::Skip() {
  const YEntObject current = GetObject();
  // A container reported late has its children behind it already, so a skip set now would stay
  // pending and drop the children of the next container entered.
  if (!ReportedAfterChildren(current.GetClassId(), current.GetSubClassId())) YEntObjectEnum::Skip();
}

void YEntJobEnum::PushFindStack(_tagFIND_STACK& entry) {
  // Set before the base call, which copies the entry onto the stack.
  if (ReportedAfterChildren(entry.object.classId, entry.object.subClassId)) entry.mark = 1;
  YEntObjectEnum::PushFindStack(entry);
}

}  // namespace DTB
