// A machine for the install kernel's tests: C: the target drive (with the
// Windows folder's Temp, where the setup log goes), E: the installation
// media, the library started in installer mode as a program in
// E:\media\win\x86_64 (so the media root is E:\media), with the staged
// catalogues in E:\media\resource.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "ins/installer.h"
#include "platform/machine.h"
#include "platform/registry_security.h"
#include "sup++/core/y_error.h"
#include "sup++/win/y_registry.h"
#include "sup/test/support/library_machine.h"

namespace install_machine {

constexpr uint32_t kFlags =
    SVC_INIT_INSTALLER | SVC_INIT_STANDALONE | SVC_INIT_BASIC_SERVICES | SVC_INIT_SYSTEM_MANAGER;

inline std::filesystem::path Root() { return LibraryMachine::root(); }

// The host path of a Windows path on C: or E:.
inline std::filesystem::path Host(const std::string& windowsPath) {
  std::string rest = windowsPath.substr(3);
  for (char& c : rest)
    if (c == '\\') c = '/';
  return Root() / std::string(1, windowsPath[0]) / rest;
}

inline std::string Read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void Write(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Links every staged catalogue into folder.
inline void LinkCatalogues(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  for (const auto& entry :
       std::filesystem::directory_iterator(std::string(KT_STAGE_DIR) + "/resource")) {
    std::error_code ignored;
    std::filesystem::create_symlink(entry.path(), folder / entry.path().filename(), ignored);
  }
}

inline std::filesystem::path SetupLog() {
  return Root() / "C" / "Windows" / "Temp" / "Varnolt Backup Agent Setup Log.txt";
}

// The error code a run ends with: 0 for a run that completed.
inline uint32_t Finish(YINS::YInstaller& installer) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  try {
    while (!installer.IsComplete()) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the run did not end";
        installer.Stop();
      }
      std::this_thread::yield();
    }
  } catch (const TQ::YError& error) {
    return error.GetCcode();
  }
  return 0;
}

// Whether the lines appear in text in this order.
inline bool InOrder(const std::string& text, std::initializer_list<std::string> lines) {
  size_t at = 0;
  for (const std::string& line : lines) {
    at = text.find(line, at);
    if (at == std::string::npos) return false;
    at += line.size();
  }
  return true;
}

// One library start per suite; each test gets an empty target C:\T.
class InstallSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartMachine(""); }
  // The machine with more of machine.ini (a [windows] section, say).
  static void StartMachine(const std::string& machineIni) {
    LibraryMachine::Create(::testing::UnitTest::GetInstance()->current_test_suite()->name());
    std::filesystem::create_directories(Root() / "C" / "Windows" / "Temp");
    std::filesystem::create_directories(Root() / "E" / "media" / "win" / "x86_64");
    // The support instance's module "sup": the library beside the program.
    std::filesystem::create_symlink(std::string(KT_STAGE_DIR) + "/win/x86_64/ktwinsup.so",
                                    Root() / "E" / "media" / "win" / "x86_64" / "ktwinsup.so");
    LinkCatalogues(Root() / "E" / "media" / "resource");
    std::ofstream(Root() / "machine.ini") << "[drives]\nC=C\nE=E\n" << machineIni;
    platform::ReloadMachine();
    std::string program = "E:\\media\\win\\x86_64\\ktinsrun.exe";
    char* argv[] = {&program[0], nullptr};
    ASSERT_EQ(SvcInitialize(kFlags, 1, argv), 0u);
  }
  static void TearDownTestSuite() {
    SvcDeinitialize(kFlags);
    LibraryMachine::Remove();
  }
  void SetUp() override {
    std::error_code ignored;
    std::filesystem::remove_all(Host("C:\\T"), ignored);
    std::filesystem::create_directories(Host("C:\\T"));
    RecordProductAt("C:\\Rec");
  }

  // An installation records its version in the product's ktconfig.ini,
  // which the product key's "RootPath" finds: here the one of root, emptied
  // so that no product reads as installed.
  static void RecordProductAt(const std::string& root) {
    Write(Host(root + "\\config\\ktconfig.ini"), "");
    TQ::YRegistry key;
    key.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Varnolt\\Varnolt Backup Agent", 0,
               platform::KEY_ALL_ACCESS);
    key.SetValueString("RootPath", (root + "\\win\\x86_64\\").c_str());
  }

  // Writes the script into the media and returns its Windows path.
  static std::string Script(const std::string& text) {
    Write(Host("E:\\media\\install.ini"), text);
    return "E:\\media\\install.ini";
  }
  // Runs [install] of the script into C:\T: 0, or the code of the error
  // that loading or the run ended with.
  static uint32_t RunInstall(const std::string& text) {
    YINS::YInstaller installer;
    return RunInstall(installer, text);
  }
  static uint32_t RunInstall(YINS::YInstaller& installer, const std::string& text) {
    try {
      installer.Initialize(Script(text));
      installer.Start("C:\\T", YINS::YInstaller::MODE_INSTALL);
    } catch (const TQ::YError& error) {
      return error.GetCcode();
    }
    return Finish(installer);
  }
};

}  // namespace install_machine
