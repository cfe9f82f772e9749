/*
 * Runs one installation or removal from a script. The caller's thread opens the log and the
 * script, loads the rules of the chosen mode and hands a function to the worker thread, then polls
 * until it ends. What the worker throws comes back through IsComplete. Initialize has to precede
 * Start, because the rules that Start loads come from the script opened there.
 */
#include "ins/installer.h"

#include <typeinfo>

#include "ins/install_error.h"
#include "ins/install_log.h"
#include "sup++/file/y_file.h"
#include "sup++/util/number_string.h"
#include "sup++/util/path_util.h"
#include "sup++/win/y_pending_rename.h"
#include "sup/config/macro_context.h"
#include "sup/core/brand.h"
#include "sup/core/status.h"
#include "sup/thread/thread.h"
#include "sup/trace/message_catalogue.h"

namespace YINS {

namespace {

const uint32_t kCatalogueGroup = 44;
const uint32_t kWindowsTempEntry = 19;
const uint32_t kReadMode = 5;

}  // namespace

// Both managers get a pointer to an installer that is still being built. The thread is declared
// after them in the class and so is destroyed before them. Mode 0 is none of the five MODE values:
// no Start has been tried yet.
YInstaller::YInstaller()
    : TQ::YBase("YInstaller", true),
      m_mode(static_cast<MODE>(0)),
      m_ruleManager(this),
      m_pathManager(this),
      m_thread("Ins++ installation thread"),
      m_catalogueLoaded(false) {}

YInstaller::~YInstaller() {
  // The rules may still use the catalogue's texts.
  m_thread.Stop();
  // Unset when Initialize did not run or its load failed; then there is nothing to unload.
  if (m_catalogueLoaded) SvcUnloadMessage(kCatalogueGroup);
}

void YInstaller::Initialize(const TQ::YString& scriptPath) {
  const uint32_t status = SvcLoadMessage(kCatalogueGroup, "xxxins");
  if (status != SVC_OK)
    RaiseInstallError(CRITICAL, status, __LINE__, "YINS::YInstaller::Initialize");
  m_catalogueLoaded = true;
  // The log is opened before the script, so that a script that cannot be opened still leaves a
  // line in it.
  m_log.Open(TQ::YUtil::GetPathName(kWindowsTempEntry, ExpandMacros("$product$ Setup Log.txt")));
  WriteInstallLog(m_log, typeid(*this), "Loading install script " + scriptPath);
  try {
    // A profile opens a missing or unreadable file as an empty one: the
    // script would install nothing and succeed.
    TQ::YFile(scriptPath, kReadMode).Close();
    m_profile.Open(scriptPath);
  } catch (const TQ::YError& error) {
    WriteInstallLog(m_log, typeid(*this),
                    "Failed to open install script " + scriptPath + " " + error.GetSummary());
    throw;
  }
  if (!IsProductInstalled()) return;
  TQ::YString path, version;
  uint32_t build = 0;
  GetInstalledProductInformation(path, version, build);
  // Version 7.1 with build 204 gives "7.1-204".
  SvcSetCustomKey(0, "targetVerInfo", (version + "-" + TQ::YUtil::NumberToString(build)).c_str());
  m_pathManager.Initialize(path);
}

void YInstaller::Start(const TQ::YString& path, MODE mode) {
  const TQ::YString target = path.empty() ? m_pathManager.GetDefaultProductPath() : path;
  m_mode = mode;
  std::function<void()> body;
  switch (mode) {
    case MODE_INSTALL:
    case MODE_UPGRADE:
    case MODE_REINSTALL:
    case MODE_DOWNGRADE:
      // An empty path lies within every path: it would drop every pending
      // rename of the machine, not only those of the target.
      if (!path.empty()) TQ::YPendingRename::RemovePath(path);
      // The target comes before the rules, because rules expand macros while they are constructed
      // and parsed; loaded earlier, they would be expanded without this folder.
      m_pathManager.Initialize(target);
      m_ruleManager.LoadSection("install");
      m_ruleManager.LoadCommandLineRules();
      body = [this] { InstallThread(); };
      break;
    case MODE_REMOVE:
      m_pathManager.Initialize(target);
      m_ruleManager.LoadSection("remove");
      // Bypasses InstallThread, so a removal records no version.
      body = [this] { m_ruleManager.ExecuteRules(); };
      break;
    default:
      RaiseInstallError(CRITICAL, SVC_BAD_ARGUMENT, __LINE__, "YINS::YInstaller::Start");
  }
  // Reached once the rules have loaded: a parse error is thrown to Start's caller and no thread is
  // started for it.
  m_thread.Start(body);
}

void YInstaller::StartInstall(const TQ::YString& path) {
  if (path.empty())
    RaiseInstallError(CRITICAL, SVC_BAD_ARGUMENT, __LINE__, "YINS::YInstaller::StartInstall");
  Start(path, IsProductInstalled() ? MODE_UPGRADE : MODE_INSTALL);
}

void YInstaller::StartUninstall(const TQ::YString& path) {
  if (path.empty())
    RaiseInstallError(CRITICAL, SVC_BAD_ARGUMENT, __LINE__, "YINS::YInstaller::StartUninstall");
  Start(path, MODE_REMOVE);
}

void YInstaller::AutoInstall() {
  StartInstall(IsProductInstalled() ? GetInstalledProductPath() : GetDefaultProductPath());
  WaitForCompletion();
}

void YInstaller::AutoUninstall() {
  if (!IsProductInstalled()) return;
  StartUninstall(GetInstalledProductPath());
  WaitForCompletion();
}

// The error of a failed run leaves through the loop condition, since IsComplete throws it;
// AutoInstall and AutoUninstall thereby fail with the run's own error.
void YInstaller::WaitForCompletion() {
  while (!IsComplete()) SvcPollingDispatch();
}

void YInstaller::Stop() { m_thread.Stop(); }

bool YInstaller::IsComplete() {
  if (m_thread.IsThreadActive()) return false;
  m_thread.CheckRunError();
  return true;
}

void YInstaller::SetCallback(YInstallRuleManagerBase::Callback callback) {
  m_ruleManager.SetCallback(std::move(callback));
}

TQ::YString YInstaller::ExpandMacros(const TQ::YString& text) const {
  return m_pathManager.ExpandMacros(text);
}

bool YInstaller::IsProductInstalled() const {
  TQ::YString path, version;
  uint32_t build = 0;
  // The lookup signals a missing product by throwing, so any YError counts as not installed, and
  // the values read are dropped.
  try {
    m_pathManager.GetInstalledProductInformation(path, version, build);
  } catch (const TQ::YError&) {
    return false;
  }
  return true;
}

void YInstaller::GetInstalledProductInformation(TQ::YString& path, TQ::YString& version,
                                                uint32_t& build) const {
  m_pathManager.GetInstalledProductInformation(path, version, build);
}

TQ::YString YInstaller::GetInstalledProductPath() const {
  TQ::YString path, version;
  uint32_t build = 0;
  GetInstalledProductInformation(path, version, build);
  return path;
}

TQ::YString YInstaller::GetDefaultProductPath() const {
  return ExpandMacros(m_pathManager.GetDefaultProductPath());
}

void YInstaller::InstallThread() {
  // A rule that throws skips the next statement, so the version record is written only after
  // ExecuteRules has returned.
  m_ruleManager.ExecuteRules();
  m_pathManager.PutInstalledProductInformation(ExpandMacros("$verInfo$"),
                                               SvcGetOEMDataEx()->buildNumber);
}

}  // namespace YINS
