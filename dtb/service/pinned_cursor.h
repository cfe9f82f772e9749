// A cursor pinned for the scope.
#pragma once

#include "dtb/service/cursors.h"
#include "sup/core/handle_table.h"

// The cursor a call means (0: the request's view cursor), pinned.
class PinnedCursor {
 public:
  explicit PinnedCursor(uint64_t handle) : handle_(handle) {
    status_ = SvcGetPointer(DTB_CURSOR_HANDLE_TYPE, handle, &record_);
  }
  PinnedCursor(_tagDTBREQUEST* request, uint64_t cursor) : handle_(0) {
    status_ = PrvResolveCursor(request, cursor, &handle_);
    if (status_ == 0) status_ = SvcGetPointer(DTB_CURSOR_HANDLE_TYPE, handle_, &record_);
  }
  ~PinnedCursor() {
    if (record_) SvcPutPointer(DTB_CURSOR_HANDLE_TYPE, handle_, &record_);
  }
  uint32_t status() const { return status_; }
  _tagDTBCURSOR* operator->() const { return record_; }

 private:
  uint64_t handle_;
  _tagDTBCURSOR* record_ = nullptr;
  uint32_t status_;
};
