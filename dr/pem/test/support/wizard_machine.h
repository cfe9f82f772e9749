// The recovery wizard in the test's own process, on the offscreen
// platform: a library machine with C: and the WinPE drive X:, the staged
// catalogues and banner, recording programs for the tools the wizard
// starts, and the wizard's main object. A suite starts it once (Qt has
// one application per process) and runs the window as often as it needs.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <QApplication>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dr/pem/main_window.h"
#include "dr/pem/pem_main.h"
#include "platform/machine.h"
#include "sup/test/support/free_port.h"
#include "sup/test/support/library_machine.h"

namespace wizard_test {

namespace fs = std::filesystem;

constexpr uint32_t kGuiFlags = 0x100003;

inline std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A program that appends its arguments, one a line, to log and exits with
// $KT_TOOL_EXIT.
inline void WriteRecorder(const fs::path& program, const fs::path& log) {
  fs::create_directories(program.parent_path());
  std::ofstream(program) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '"
                         << log.string() << "'\nexit ${KT_TOOL_EXIT:-0}\n";
  chmod(program.c_str(), 0755);
}

// Waits, a bounded time, until done() holds.
template <typename Done>
bool WaitUntil(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

class WizardSuite : public ::testing::Test {
 protected:
  // Starts the library and builds the wizard's application with these
  // arguments beside the program and its port, on that Qt platform. The
  // machine's own part, when given, makes its files in the root and
  // returns the lines it adds to machine.ini.
  static void StartWizard(const std::vector<std::string>& extra,
                          const char* qtPlatform = "offscreen",
                          std::function<std::string(const fs::path&)> machine = nullptr) {
    setenv("QT_QPA_PLATFORM", qtPlatform, 1);
    LibraryMachine::Create(::testing::UnitTest::GetInstance()->current_test_suite()->name());
    const fs::path root = LibraryMachine::root();
    std::ofstream(root / "machine.ini") << "[drives]\nC=C\nX=X\n"
                                        << (machine ? machine(root) : std::string());
    platform::ReloadMachine();
    for (const char* name : {"wpeutil", "cmd", "notepad"})
      WriteRecorder(root / "bin" / name, root / (std::string(name) + ".log"));
    WriteRecorder(root / "X/Windows/System32/cmd.exe", root / "x-cmd.log");
    savedPath_ = getenv("PATH");
    setenv("PATH", ((root / "bin").string() + ":" + savedPath_).c_str(), 1);
    const fs::path resource = root / "C" / "App" / "resource";
    fs::create_directories(resource);
    for (const char* file : {"ktxxxgui.msg", "ktxxxpem.msg", "install.bmp", "check.png"})
      fs::create_symlink(std::string(KT_STAGE_DIR) + "/resource/" + file, resource / file);

    port_ = FreeLoopbackPort();
    args_ = {"C:\\App\\win\\x86_64\\ktwinpem.exe", "-configuration.port=" + std::to_string(port_)};
    args_.insert(args_.end(), extra.begin(), extra.end());
    for (std::string& arg : args_) argv_.push_back(&arg[0]);
    argv_.push_back(nullptr);
    ASSERT_EQ(SvcInitialize(kGuiFlags, static_cast<uint32_t>(args_.size()), argv_.data()), 0u);
    main_ = std::make_unique<YPemMain>(static_cast<int32_t>(args_.size()), argv_.data());
  }

  static void StopWizard() {
    main_.reset();
    for (; runs_ > 0; --runs_) SvcDeinitialize(YMainWindow::AGENT_STARTUP_FLAGS);
    SvcDeinitialize(kGuiFlags);
    setenv("PATH", savedPath_.c_str(), 1);
    LibraryMachine::Remove();
  }

  // Runs the window; body runs once its event loop has started, and the
  // window is closed after it unless body closed it. The window's reply.
  static int RunWizard(std::function<void(YMainWindow&)> body) {
    QTimer::singleShot(0, PemApp(), [body] {
      YMainWindow& window = *PemApp()->GetMainWindow();
      body(window);
      if (window.isVisible()) window.done(-1);
    });
    ++runs_;
    return PemApp()->Run();
  }

  static std::string Recorded(const std::string& name) {
    return Slurp(LibraryMachine::root() / (name + ".log"));
  }
  static void ClearRecorded(const std::string& name) {
    fs::remove(LibraryMachine::root() / (name + ".log"));
  }

  static inline std::vector<std::string> args_;
  static inline std::vector<char*> argv_;
  static inline std::unique_ptr<YPemMain> main_;
  static inline std::string savedPath_;
  static inline int runs_ = 0;
  static inline int port_ = 0;
};

}  // namespace wizard_test
