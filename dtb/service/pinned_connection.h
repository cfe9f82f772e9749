// A connection record pinned for the scope; the catalog reads and changes
// the login area through it.
#pragma once

#include "sup/core/handle_table.h"
#include "sup/net/connection_record.h"

class PinnedConnection {
 public:
  explicit PinnedConnection(uint64_t connection) : connection_(connection) {
    if (connection && SvcGetPointer(HANDLE_TYPE_CONNECTION, connection, &record_) != 0)
      record_ = nullptr;
  }
  ~PinnedConnection() {
    if (record_) SvcPutPointer(HANDLE_TYPE_CONNECTION, connection_, &record_);
  }
  PinnedConnection(const PinnedConnection&) = delete;
  PinnedConnection& operator=(const PinnedConnection&) = delete;

  explicit operator bool() const { return record_ != nullptr; }
  _tagSYSCON* operator->() const { return record_; }

 private:
  uint64_t connection_;
  _tagSYSCON* record_ = nullptr;
};
