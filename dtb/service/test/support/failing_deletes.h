// A file seam that refuses (error 5) the deletion of every file whose path
// contains deleteTarget, beside FailingWrites's failing writes.
#pragma once

#include <string>

#include "sup/test/support/record_fixture.h"

class FailingDeletes : public FailingWrites {
 public:
  std::string deleteTarget;
  uint32_t DeleteFile(const std::string& path) override {
    if (!deleteTarget.empty() && path.find(deleteTarget) != std::string::npos) return 5;
    return FailingWrites::DeleteFile(path);
  }
};
