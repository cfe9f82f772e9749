// A pin of a ready handle's data for one scope (SvcGetPointer and
// SvcPutPointer); status() says whether the pin was had.
#pragma once

#include "sup/core/handle_table.h"

template <typename T>
class HandlePin {
 public:
  HandlePin(uint32_t type, uint64_t handle) : type_(type), handle_(handle) {
    status_ = SvcGetPointer(type_, handle_, &data_);
    if (status_ != 0) data_ = nullptr;
  }
  ~HandlePin() {
    if (data_) SvcPutPointer(type_, handle_, &data_);
  }
  HandlePin(const HandlePin&) = delete;
  HandlePin& operator=(const HandlePin&) = delete;

  uint32_t status() const { return status_; }
  T* operator->() const { return data_; }
  T* get() const { return data_; }

 private:
  uint32_t type_;
  uint64_t handle_;
  T* data_ = nullptr;
  uint32_t status_;
};
