// The file layer on a temporary machine without a started library: the
// tracked memory, the handle tables and a process-global object made
// without start-up. The platform's file system is the real one again after each
// test, and no FILE handle may be left open.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "platform/file_system.h"
#include "platform/test/support/temp_machine.h"
#include "sup/config/path_map.h"
#include "sup/core/handle_table.h"
#include "sup/core/memory.h"
#include "sup/test/support/test_global.h"

class FileLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(PrvInitMemoryList(), 0u);
    ASSERT_EQ(PrvInitHandleTables(), 0u);
    SetGlobalObject(true);
  }
  void TearDown() override {
    platform::SetFiles(nullptr);
    global_.Set(false);
    uint32_t open = 0;
    SvcGetResourceCountOfType(HANDLE_TYPE_FILE, &open);
    EXPECT_EQ(open, 0u) << "FILE handles left open";
    PrvReleasePathMap();
    PrvDeinitHandleTables();
    PrvDeinitMemoryList();
  }

  void SetGlobalObject(bool exists) { global_.Set(exists); }

  // Host path of a path below drive C:.
  std::string Host(const std::string& relative) const { return machine_.c() + "/" + relative; }
  std::string Content(const std::string& relative) const {
    std::ifstream in(Host(relative), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void MakeFile(const std::string& relative, const std::string& content = "") {
    machine_.MakeFile("C/" + relative, content);
  }
  void MakeDir(const std::string& relative) { machine_.MakeDir("C/" + relative); }

  TempMachine machine_;
  TestGlobal global_;
};
