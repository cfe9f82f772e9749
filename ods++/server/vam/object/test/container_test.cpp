/*
 * Checks how a container object lists, finds and visits its children. Each test starts from a root
 * without children and a zeroed scan record. ScanAll opens the scan, reads on until a YError ends
 * it, and returns the names together with that error's status. The scan record carries the
 * position from call to call, so between reads only its entry may be cleared.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ods/service/class_driver.h"
#include "sup++/test/support/thrown.h"
#include "support/object_tree.h"
#include "support/vam_suite.h"

namespace {

class ContainerTest : public VamSuite {
 protected:
  void SetUp() override {
    VamSuite::SetUp();
    root_ = std::make_shared<TestObject>(nullptr, TestRecord(1814, "root"));
    scan_ = std::make_unique<_tagODSSCAN>();
    std::memset(scan_.get(), 0, sizeof *scan_);
  }
  void TearDown() override {
    root_->Deinitialize();
    VamSuite::TearDown();
  }

  // The names a scan lists and the status that ends it, clearing the entry
  // before each read as the data stream service does.
  std::vector<std::string> ScanAll(uint32_t* endStatus) {
    std::vector<std::string> names;
    // The bound turns a scan that never raises into a test failure instead of an endless loop.
    for (int read = 0; read < 16; ++read) {
      std::memset(&scan_->scanEntry, 0, sizeof scan_->scanEntry);
      try {
        if (read == 0)
          root_->ScanOpen(1814, scan_.get());
        else
          root_->ScanRead(1814, scan_.get());
      } catch (const TQ::YError& error) {
        *endStatus = error.GetCcode();
        return names;
      }
      names.push_back(scan_->scanEntry.name);
    }
    ADD_FAILURE() << "the scan did not end";
    return names;
  }

  ManagerScope scope_;
  std::shared_ptr<TestObject> root_;
  std::unique_ptr<_tagODSSCAN> scan_;
};

TEST_F(ContainerTest, AScanSkipsAChildThatCannotDescribeItself) {
  MakeChild(root_, "one");
  // The hook raises while the scan fills in this child's entry; the scan must go on to "three"
  // rather than pass the error on.
  MakeChild(root_, "two")->onPopulate = [] {
    TQ::YRaise(VAM_EXC, 36, 0, __LINE__, __FILE__, "test");
  };
  MakeChild(root_, "three");
  uint32_t status = 0;
  EXPECT_EQ(ScanAll(&status), (std::vector<std::string>{"one", "three"}));
  EXPECT_EQ(status, 2u);
  uint32_t cursor = 0;
  std::memcpy(&cursor, scan_->scanDriverArea, sizeof cursor);
  // The position counts children, not listed names: two names came out, but the skipped child was
  // stepped over too, which makes 3.
  EXPECT_EQ(cursor, 3u);
}

TEST_F(ContainerTest, AnEmptyContainerEndsItsScanAtOnce) {
  uint32_t status = 0;
  EXPECT_TRUE(ScanAll(&status).empty());
  EXPECT_EQ(status, 2u);
  EXPECT_EQ(root_->GetObjectCount(), 0u);
  EXPECT_EQ(scan_->scanEntry.classId, 0u);
}

TEST_F(ContainerTest, FindObjectMatchesNamesExactlyAndObjectsByIdentity) {
  auto files = MakeChild(root_, "Files");
  EXPECT_EQ(root_->FindObject(TQ::YString("Files")), files);
  EXPECT_EQ(root_->FindObject(files.get()), files);
  // Differs from "Files" in case only. The error must carry the name that was looked for.
  TQ::YError miss = Thrown([&] { root_->FindObject(TQ::YString("files")); });
  EXPECT_EQ(miss.GetCcode(), 64u);
  EXPECT_EQ(std::string(miss.GetInfo().GetString().c_str()), "files");
  // A valid object that was never added to root_, so the search by pointer must miss as well.
  TestObject stranger(nullptr, TestRecord(1815, "stranger"));
  EXPECT_EQ(Thrown([&] { root_->FindObject(&stranger); }).GetCcode(), 64u);
}

TEST_F(ContainerTest, ForEachObjectVisitsPreOrder) {
  auto a = MakeChild(root_, "A");
  MakeChild(a, "A1");
  MakeChild(root_, "B");
  for (bool recursive : {true, false}) {
    std::vector<std::string> visited;
    root_->ForEachObject(
        [&](std::shared_ptr<YObject> object) {
          visited.push_back(object->GetDisplayName().c_str());
        },
        recursive);
    // A1 comes between its parent and the parent's sibling, and drops out when the visit stays on
    // the first level.
    EXPECT_EQ(visited, recursive ? (std::vector<std::string>{"A", "A1", "B"})
                                 : (std::vector<std::string>{"A", "B"}));
  }
}

}  // namespace
