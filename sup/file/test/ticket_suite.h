// The scripted catalog's suite with an in-process connection to this
// process's support service and an empty PATHTEMP folder; checks that a
// test leaves no FILE handle open.
#pragma once

#include <filesystem>

#include "dtb/test/support/catalog_suite.h"
#include "sup/test/support/node_object_id.h"

inline uint32_t FileHandles() {
  uint32_t count = 0;
  SvcGetResourceCountOfType(HANDLE_TYPE_FILE, &count);
  return count;
}

class TicketSuite : public CatalogSuite {
 protected:
  void SetUp() override {
    CatalogSuite::SetUp();
    ASSERT_EQ(SvcAllocateLocalInstanceConnection(&conn_), 0u);
    temp_ = LibraryMachine::root() / "C" / "App" / "temp";
    std::filesystem::create_directories(temp_);
    files_ = FileHandles();
  }
  void TearDown() override {
    SetNodeObjectId({});
    EXPECT_EQ(FileHandles(), files_) << "FILE handles left open";
    EXPECT_EQ(SvcReleaseConnection(conn_), 0u);
    std::filesystem::remove_all(temp_);
    CatalogSuite::TearDown();
  }

  uint64_t conn_ = 0;
  uint32_t files_ = 0;
  std::filesystem::path temp_;
};
