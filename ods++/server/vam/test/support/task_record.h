// An object data stream task record for job-control tests: handle type
// 0x70004, ready, its hTask its own handle; released with the object.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "ods/service/class_driver.h"
#include "sup/core/handle_table.h"

class TaskRecord {
 public:
  explicit TaskRecord(uint64_t view = 0) {
    void* data = nullptr;
    EXPECT_EQ(
        SvcAllocateResource(ODS_TASK_HANDLE_TYPE, sizeof(_tagODSTSK), "Test task", &handle_, &data),
        0u);
    record_ = static_cast<_tagODSTSK*>(data);
    record_->hTask = handle_;
    record_->hView = view;
    EXPECT_EQ(SvcSetResourceReady(ODS_TASK_HANDLE_TYPE, handle_), 0u);
  }
  ~TaskRecord() {
    void* data = nullptr;
    SvcSetResourceNotReady(ODS_TASK_HANDLE_TYPE, handle_, &data);
    SvcReleaseResource(ODS_TASK_HANDLE_TYPE, handle_);
  }
  TaskRecord(const TaskRecord&) = delete;
  TaskRecord& operator=(const TaskRecord&) = delete;

  _tagODSTSK* get() { return record_; }
  uint64_t handle() const { return handle_; }
  // The 32-bit job flags word of the backup options.
  void SetJobFlags(uint32_t flags) { std::memcpy(record_->bvrOptions, &flags, 4); }
  // The 32-bit option flags word of the backup options.
  void SetOptionFlags(uint32_t flags) { std::memcpy(record_->bvrOptions + 24, &flags, 4); }

 private:
  uint64_t handle_ = 0;
  _tagODSTSK* record_ = nullptr;
};
