// Walks a job's open view in tree order and stops only at what the job
// selects: a container only when selection entries lie below it (the
// children of any other container are skipped), any other object only
// when it is selected. Volume agent containers (class 1814) other than
// sub class 7 are always entered and reported after their children;
// those of sub class 7 are skipped. Failures throw as the object
// enumerator does. One thread at a time.
#pragma once

#include <cstdint>

#include "dtb++/client/y_ent_job.h"
#include "dtb++/client/y_ent_object_enum.h"

namespace DTB {

class YEntJobEnum : public YEntObjectEnum {
 public:
  YEntJobEnum() {}
  // From the network object, recursive, enumeration flags 0.
  explicit YEntJobEnum(const YEntJob& job);
  YEntJobEnum(const YEntJob& job, const YObjId& start, bool recursive, uint32_t flags);
  YEntJobEnum(const YEntJobEnum& other) : YEntObjectEnum(other) {}
  YEntJobEnum& operator=(const YEntJobEnum& other) {
    YEntObjectEnum::operator=(other);
    return *this;
  }
  ~YEntJobEnum() override;

  using YEntObjectEnum::Begin;
  void Begin(const YEntJob& job);
  void Begin(const YEntJob& job, const YObjId& start, bool recursive, uint32_t flags);
  bool Enum() override;
  void Skip() override;

 protected:
  void PushFindStack(_tagFIND_STACK& entry) override;
};

}  // namespace DTB
