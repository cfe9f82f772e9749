// YINS::YInstaller: the install kernel's engine. It loads an install
// script, prepares the rules of a mode (install, upgrade, reinstall and
// downgrade run [install] and the command-line rules, remove runs
// [remove]) for a target folder, runs them on the installation thread
// while the caller polls, and records the installed version after an
// installation.
//
// Calling order: construct; Initialize(script); optionally SetCallback;
// Start (StartInstall, StartUninstall) and poll IsComplete, or AutoInstall
// / AutoUninstall. Every operation is the caller thread's; the rules and
// the callback run on the installation thread.
//
// Throws TQ::YError: Initialize (CRITICAL, the catalogue's status; the
// error of opening the script for reading, after the log line "Failed to
// open install script "),
// Start (CRITICAL, 36 for a mode not 1-5; rule loading errors such as
// 7000), StartInstall / StartUninstall (CRITICAL, 36 for an empty path),
// IsComplete (the error that ended the run, on every call until the next
// Start). The rule list is kept across runs.
#pragma once

#include <cstdint>
#include <functional>

#include "ins/win/install_path_manager.h"
#include "ins/win/install_rule_manager.h"
#include "sup++/config/y_profile.h"
#include "sup++/core/y_base.h"
#include "sup++/text/y_string.h"
#include "sup++/thread/y_thread.h"
#include "sup++/trace/y_log_base.h"

namespace YINS {

class YInstaller : public TQ::YBase {
 public:
  enum MODE : uint32_t {
    MODE_INSTALL = 1,
    MODE_UPGRADE = 2,
    MODE_REMOVE = 3,
    MODE_REINSTALL = 4,
    MODE_DOWNGRADE = 5,
  };

  YInstaller();
  // Stops a running installation, releases the catalogue, then the members.
  ~YInstaller() override;
  YInstaller(const YInstaller&) = delete;
  YInstaller& operator=(const YInstaller&) = delete;

  // Loads catalogue 44, opens the setup log ("$product$ Setup Log.txt" in
  // path-map entry 19) and the script; for an installed product defines
  // targetVerInfo and points the path macros at the installed copy.
  void Initialize(const TQ::YString& scriptPath);
  // An empty path takes the default product path unexpanded. Returns once
  // the thread runs; the mode is stored even when it is refused.
  void Start(const TQ::YString& path, MODE mode);
  // Upgrade when the product is installed, else install.
  void StartInstall(const TQ::YString& path);
  void StartUninstall(const TQ::YString& path);
  // Start, then poll until complete.
  void AutoInstall();
  // Only when the product is installed.
  void AutoUninstall();
  // Asks the installation thread to end and waits for it.
  void Stop();
  // False while the thread runs; true after, or the run's error thrown.
  bool IsComplete();
  bool IsCancelled() const { return m_thread.IsTerminated(); }
  MODE GetMode() const { return m_mode; }
  uint32_t GetMaxCount() const { return m_ruleManager.GetRuleCount(); }
  uint32_t GetCompletedCount() const { return m_ruleManager.GetCompletedCount(); }
  TQ::YString GetStatus() const { return m_ruleManager.GetCurrentRuleStatus(); }
  void SetCallback(YInstallRuleManagerBase::Callback callback);

  TQ::YLog& GetLog() { return m_log; }
  // A profile of its own on the script's file.
  TQ::YProfile GetInstallProfile() const { return TQ::YProfile(m_profile); }
  // The install script itself, for the kernel's managers.
  TQ::YProfile& InstallProfile() { return m_profile; }
  TQ::YString ExpandMacros(const TQ::YString& text) const;
  bool IsProductInstalled() const;
  void GetInstalledProductInformation(TQ::YString& path, TQ::YString& version,
                                      uint32_t& build) const;
  TQ::YString GetInstalledProductPath() const;
  // Expanded.
  TQ::YString GetDefaultProductPath() const;

  YInstallRuleManager& GetRuleManager() { return m_ruleManager; }
  const YInstallPathManager& GetPathManager() const { return m_pathManager; }

 private:
  void InstallThread();
  void WaitForCompletion();

  MODE m_mode;
  TQ::YProfile m_profile;
  TQ::YLog m_log;
  YInstallRuleManager m_ruleManager;
  YInstallPathManager m_pathManager;
  TQ::YThread m_thread;
  bool m_catalogueLoaded;
};

}  // namespace YINS
