// A library start for the object model's tests, with the volume agent's
// message catalogue ("xxxvam", group 57) loaded and a way to make the
// machine report another Windows version.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "ods++/server/vam/object/y_object_context_base.h"
#include "ods++/server/vam/pieces/y_pieces_manager.h"
#include "ods++/server/vam/test/support/machine_version.h"
#include "platform/machine.h"
#include "sup/config/path_map.h"
#include "sup/core/global_data.h"
#include "sup/test/support/library_machine.h"
#include "sup/trace/message_catalogue.h"

// Loads the staged "xxxvam" catalogue into the started library; its status.
inline uint32_t LoadVamMessages() {
  std::filesystem::path resource = LibraryMachine::root() / "C" / "App" / "resource";
  std::filesystem::create_directories(resource);
  std::error_code ignored;
  std::filesystem::create_symlink(std::string(KT_STAGE_DIR) + "/resource/ktxxxvam.msg",
                                  resource / "ktxxxvam.msg", ignored);
  return SvcLoadMessage(57, "xxxvam");
}

// Gives the context a file index of the name, from an empty file in the
// machine's database folder (which the suite maps).
inline std::shared_ptr<YVamDatabase> FreshFileIndex(YObjectContextBase& context,
                                                    const std::string& name = "test index") {
  std::error_code ignored;
  std::filesystem::remove(LibraryMachine::root() / "C" / "App" / "index" / (name + ".db"), ignored);
  context.m_fileIndex = std::make_shared<YVamDatabase>(name.c_str(), nullptr);
  return context.m_fileIndex;
}

// The machine's database folder, where file indexes land.
inline void MapDatabaseFolder() {
  std::filesystem::create_directories(LibraryMachine::root() / "C" / "App" / "index");
  SvcSetPathMap(PATHDATABASE, "C:\\App\\index");
}

class VamSuite : public LibrarySuite {
 protected:
  static constexpr uint32_t kGroup = 57;

  static void SetUpTestSuite() {
    LibrarySuite::SetUpTestSuite();
    loaded_ = LoadVamMessages();
  }
  static void TearDownTestSuite() {
    SvcUnloadMessage(kGroup);
    LibrarySuite::TearDownTestSuite();
  }
  // File indexes land in the machine's own database folder: with no folder mapped they would lie at
  // the root of the current drive, shared by every test program.
  void SetUp() override {
    ASSERT_EQ(loaded_, 0u);
    MapDatabaseFolder();
  }
  void TearDown() override {
    SvcSetPathMap(PATHDATABASE, nullptr);
    SetOsVersion(6, 1);
  }

  // Writes machine.ini with the version and takes it into the global
  // record as start-up does.
  static void SetOsVersion(uint32_t major, uint32_t minor) { SetMachineOsVersion(major, minor); }

  // Writes the system configuration file (C:\App\config\ktconfig.ini).
  static void WriteConfiguration(const std::string& text) {
    std::filesystem::path config = LibraryMachine::root() / "C" / "App" / "config";
    std::filesystem::create_directories(config);
    std::ofstream(config / "ktconfig.ini", std::ios::trunc) << text;
  }

  static inline uint32_t loaded_ = 0;
};
