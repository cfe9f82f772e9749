// The graphical installer in the test's own process: a library machine
// with the target drive C: and the installation media E:\media (program
// folder, staged catalogues, banner and licence, the install script in
// config), the product recorded or not, and the installer's main object.
// A suite starts it once with its command line (Qt has one application
// per process: the suites of a file make theirs one after another) and
// runs the application as often as it needs, each time on a new main
// object.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/registry_security.h"
#include "platform/win_path.h"
#include "sup++/core/y_error.h"
#include "sup++/win/y_registry.h"
#include "sup/test/support/library_machine.h"
#include "ui/gin/gin_main.h"
#include "ui/gin/main_window.h"
#include "ui/gui/gui_catalogue.h"

namespace installer_test {

namespace fs = std::filesystem;

constexpr uint32_t kFlags = 0x40200003;
const char kProductKey[] = "SOFTWARE\\Varnolt\\Varnolt Backup Agent";

// Installs the product's record and configuration, removes them again.
const char kScript[] =
    "[install]\n"
    "directory=create,$pathTargetRoot$\n"
    "directory=create,$pathTargetConfig$\n"
    "file=copy,ktconfig.ini,$PATHAPPROOT$\\config,$pathTargetConfig$\n"
    "registry=create,HKEY_LOCAL_MACHINE,SOFTWARE\\$mfgRegistry$\\$productRegistry$,string,"
    "RootPath,$pathTargetRoot$\n"
    "[remove]\n"
    "registry=delete,HKEY_LOCAL_MACHINE,SOFTWARE\\$mfgRegistry$\\$productRegistry$\n";

inline fs::path Root() { return LibraryMachine::root(); }
inline fs::path Media() { return Root() / "E" / "media"; }

inline std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void Write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline fs::path SetupLog() {
  return Root() / "C" / "Windows" / "Temp" / "Varnolt Backup Agent Setup Log.txt";
}

inline QString T(uint32_t id) { return GuiText(id); }

// The buttons as the operator sees them: "hidden", "disabled" or
// "enabled" for Back and Next, then Cancel's text.
inline std::string Buttons(YMainWindow& window) {
  auto state = [](bool visible, bool enabled) {
    return !visible ? "hidden" : enabled ? "enabled" : "disabled";
  };
  return std::string("back ") + state(window.IsBackVisible(), window.IsBackEnabled()) + ", next " +
         state(window.IsNextVisible(), window.IsNextEnabled()) + ", cancel " +
         window.m_pCancel->text().toStdString();
}

template <typename Page>
Page* Current(YMainWindow& window) {
  return dynamic_cast<Page*>(window.GetCurrentPage());
}

// Waits in the event loop, a bounded time, until done() holds.
template <typename Done>
bool WaitFor(Done done) {
  return QTest::qWaitFor(done, 60000);
}

class InstallerSuite : public ::testing::Test {
 protected:
  // Starts the library as the program in the media folder and builds the
  // installer's main object with these arguments.
  static void StartInstaller(const std::vector<std::string>& extra,
                             const char* qtPlatform = "offscreen") {
    setenv("QT_QPA_PLATFORM", qtPlatform, 1);
    LibraryMachine::Create(::testing::UnitTest::GetInstance()->current_test_suite()->name());
    fs::create_directories(Root() / "C" / "Windows" / "Temp");
    fs::create_directories(Media() / "win" / "x86_64");
    fs::create_symlink(std::string(KT_STAGE_DIR) + "/win/x86_64/ktwinsup.so",
                       Media() / "win" / "x86_64" / "ktwinsup.so");
    fs::create_directories(Media() / "resource");
    for (const auto& entry : fs::directory_iterator(std::string(KT_STAGE_DIR) + "/resource"))
      fs::create_symlink(entry.path(), Media() / "resource" / entry.path().filename());
    fs::create_symlink(std::string(KT_STAGE_DIR) + "/license_eng.htm", Media() / "license_eng.htm");
    Write(Media() / "config" / "ktconfig.ini", "[agent]\nport=5120\n");
    Script(kScript);
    std::ofstream(Root() / "machine.ini") << "[drives]\nC=C\nE=E\n";
    platform::ReloadMachine();

    args_ = {"E:\\media\\win\\x86_64\\ktwingin.exe"};
    args_.insert(args_.end(), extra.begin(), extra.end());
    argv_.clear();
    for (std::string& arg : args_) argv_.push_back(&arg[0]);
    argv_.push_back(nullptr);
    ASSERT_EQ(SvcInitialize(kFlags, static_cast<uint32_t>(args_.size()), argv_.data()), 0u);
    MakeMain();
  }

  // A process runs one installation: each run gets a main object (and so
  // an installer) of its own.
  static void MakeMain() {
    main_.reset();
    main_ = std::make_unique<YGinMain>(static_cast<int32_t>(args_.size()), argv_.data());
  }

  static void StopInstaller() {
    main_.reset();
    SvcDeinitialize(kFlags);
    LibraryMachine::Remove();
  }

  void SetUp() override {
    ForgetProduct();
    std::error_code ignored;
    fs::remove_all(Root() / "C" / "Program Files", ignored);
  }

  static void Script(const std::string& text) { Write(Media() / "config" / "ktinstall.ini", text); }

  // The product installed at C:\Rec with this build, as an installation
  // records it.
  static void RecordProduct(uint32_t build) {
    Write(Root() / "C" / "Rec" / "config" / "ktconfig.ini",
          "[installControl]\ninstalledVersion=1.0.01-rel\nbuildNumber=" + std::to_string(build) +
              "\n");
    TQ::YRegistry key;
    key.Create(HKEY_LOCAL_MACHINE, kProductKey, 0, platform::KEY_ALL_ACCESS);
    key.SetValueString("RootPath", "C:\\Rec\\win\\x86_64\\");
  }
  static void ForgetProduct() {
    TQ::YRegistry key;
    if (key.DoesKeyExist(HKEY_LOCAL_MACHINE, kProductKey))
      key.DeleteKey(HKEY_LOCAL_MACHINE, kProductKey);
  }
  static bool ProductRecorded() {
    return Read(Root() / "C" / "Program Files" / "Varnolt" / "Varnolt Backup Agent" / "config" /
                "ktconfig.ini")
               .find("installedVersion=1.0.01-rel") != std::string::npos;
  }

  // Runs the application once: body runs once the window's event loop
  // has started, and the window is closed after it unless body closed
  // it. The reply, or the code of the error the run ended with.
  static int RunWizard(std::function<void(YMainWindow&)> body) {
    MakeMain();
    QTimer::singleShot(0, GinApp(), [body] {
      YMainWindow& window = *GinApp()->GetMainWindow();
      body(window);
      if (window.isVisible()) window.done(-1);
    });
    try {
      return GinApp()->Run();
    } catch (const TQ::YError& error) {
      return static_cast<int>(error.GetCcode());
    }
  }

  static inline std::vector<std::string> args_;
  static inline std::vector<char*> argv_;
  static inline std::unique_ptr<YGinMain> main_;
};

}  // namespace installer_test
