/*
 * Probes the registry for framework and Exchange keys, publishes the answers as script macros, and
 * finds the installed product's folder and record. Reading and writing that record both go through
 * FindInstalledProduct, which checks the registry's text before a profile is opened. Its result is
 * not stored, so each get or put starts from the registry again.
 */
#include "ins/win/install_path_manager.h"

#include "ins/install_error.h"
#include "ins/installer.h"
#include "platform/registry.h"
#include "sup++/config/y_profile.h"
#include "sup++/file/path_confinement.h"
#include "sup++/file/y_file.h"
#include "sup++/util/path_util.h"
#include "sup++/win/y_registry.h"
#include "sup/core/brand.h"

namespace YINS {

namespace {

const uint32_t kNotInstalled = 16;
// KEY_ALL_ACCESS in the 64-bit view.
const uint32_t kProductKeyAccess = 0xF013F;

bool KeyExists(const char* path) {
  TQ::YRegistry registry;
  return registry.DoesKeyExist(HKEY_LOCAL_MACHINE, path);
}

}  // namespace

YInstallPathManager::YInstallPathManager(YInstaller* installer)
    : YInstallPathManagerBase(installer) {}

YInstallPathManager::~YInstallPathManager() {}

void YInstallPathManager::Initialize(const TQ::YString& path) {
  const struct {
    const char* name;
    const char* version;
  } frameworks[] = {
      {"dotnet11", "1.1"}, {"dotnet20", "2.0"}, {"dotnet30", "3.0"},
      {"dotnet35", "3.5"}, {"dotnet40", "4.0"},
  };
  // Each framework's key is probed once: the newest found is "dotnet".
  TQ::YString newest = "none";
  // The table runs from oldest to newest, so the last hit wins: with 2.0 and 3.5 present, newest
  // becomes dotnet20 and then dotnet35, while the macro dotnet40 is set to "none".
  for (const auto& framework : frameworks) {
    const TQ::YString found = GetDotNet(framework.version);
    if (found != "none") newest = found;
    m_macros.AddCustomMacro(framework.name, found);
  }
  m_macros.AddCustomMacro("dotnet", newest);
  m_macros.AddCustomMacro("exch", GetExchangeMajorVersion());
  m_macros.AddCustomMacro("binext", ".exe");
  YInstallPathManagerBase::Initialize(path);
}

TQ::YString YInstallPathManager::GetDotNet(const TQ::YString& version) const {
  const struct {
    const char* versions[2];
    const char* key;
    const char* result;
  } probes[] = {
      {{"1.1", nullptr}, "SOFTWARE\\Microsoft\\.NETFramework\\policy\\v1.1", "dotnet11"},
      {{"2.0", "2"}, "SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v2.0.50727", "dotnet20"},
      {{"3.0", "3"}, "SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v3.0", "dotnet30"},
      {{"3.5", nullptr}, "SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v3.5", "dotnet35"},
      {{"4.0", "4"}, "SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v4\\Full", "dotnet40"},
  };
  TQ::YString result = "none";
  for (const auto& probe : probes) {
    // The probes also run from oldest to newest, and a later match overwrites an earlier one. An
    // empty version matches each row, "3" matches only the 3.0 row, and the null test keeps rows
    // without a short form from being compared with a null pointer.
    const bool matches = version.empty() || version == probe.versions[0] ||
                         (probe.versions[1] && version == probe.versions[1]);
    if (matches && KeyExists(probe.key)) result = probe.result;
  }
  return result;
}

TQ::YString YInstallPathManager::GetExchangeMajorVersion() const {
  TQ::YString result = "none";
  const char setup[] = "SOFTWARE\\Microsoft\\Exchange\\Setup";
  if (KeyExists(setup)) {
    // A key or value that cannot be read leaves the result at "none", and the probes below still
    // run. Builds 6944 to 7655 inclusive count, so 7000 gives exch2003 and 7656 does not.
    try {
      TQ::YRegistry key;
      key.Open(HKEY_LOCAL_MACHINE, setup, 0, kProductKeyAccess);
      const uint32_t build = key.GetValueDWORD("ServicePackBuild");
      if (build >= 6944 && build <= 7655) result = "exch2003";
    } catch (const TQ::YError&) {
    }
  }
  // Later assignments win, so with both mailbox role keys present the answer is exch2010.
  if (KeyExists("SOFTWARE\\Microsoft\\Exchange\\v8.0\\MailboxRole")) result = "exch2007";
  if (KeyExists("SOFTWARE\\Microsoft\\ExchangeServer\\v14\\MailboxRole")) result = "exch2010";
  return result;
}

TQ::YString YInstallPathManager::GetDefaultProductPath() const {
  return m_installer->InstallProfile().GetString("install", "defaultPath.win",
                                                 "$programfiles$\\$mfgDir$\\$productDir$");
}

void YInstallPathManager::FindInstalledProduct(TQ::YString& root, TQ::YString& configFile,
                                               const char* function) const {
  TQ::YRegistry key;
  key.Open(HKEY_LOCAL_MACHINE, ExpandMacros("SOFTWARE\\$mfgRegistry$\\$productRegistry$"), 0,
           kProductKeyAccess);
  const TQ::YString rootPath = key.GetValueString("RootPath");
  if (rootPath.empty() || rootPath.find(':') == TQ::YString::npos)
    RaiseInstallError(INS_EXC, kNotInstalled, __LINE__, function);
  root = rootPath;
  // The separator is stripped before each cut so that a trailing one does not count as a level:
  // "C:\Apps\Prod\win\x86_64\" becomes "C:\Apps\Prod\win" and then "C:\Apps\Prod".
  for (int level = 0; level < 2; ++level)
    root = TQ::YUtil::RemoveFileFromPath(TQ::YUtil::RemovePathSep(root, "\\"), "\\");
  root = TQ::YUtil::RemovePathSep(root, "\\");
  // The registry's text decides what a removal empties: only a folder the
  // path rules accept, never a volume's root.
  if (TQ::YPathConfinement().Check(root) || TQ::YUtil::SplitAbsolutePath(root).size() < 2)
    RaiseInstallError(INS_EXC, kNotInstalled, __LINE__, function);
  configFile =
      TQ::YUtil::AppendPathSep(root, "\\") + "config\\" + SvcGetOEMDataEx()->configFileName;
  // A registry key left behind without its configuration file counts as not installed.
  if (!TQ::YFileBase::DoesFileExist(configFile))
    RaiseInstallError(INS_EXC, kNotInstalled, __LINE__, function);
}

void YInstallPathManager::GetInstalledProductInformation(TQ::YString& path, TQ::YString& version,
                                                         uint32_t& build) const {
  const char function[] = "YINS::YInstallPathManager::GetInstalledProductInformation";
  TQ::YString root, configFile;
  FindInstalledProduct(root, configFile, function);
  TQ::YProfile profile(configFile);
  // "unknown" doubles as the marker for a missing entry, so a file that holds that very word is
  // refused too. The caller's arguments are assigned only after this check; a missing build number
  // is merely read as 0.
  const TQ::YString installed = profile.GetString("installControl", "installedVersion", "unknown");
  if (installed == "unknown") RaiseInstallError(INS_EXC, kNotInstalled, __LINE__, function);
  version = installed;
  build = profile.GetNumber<uint32_t>("installControl", "buildNumber", 0);
  path = root;
}

void YInstallPathManager::PutInstalledProductInformation(const TQ::YString& version,
                                                         uint32_t build) const {
  TQ::YString root, configFile;
  FindInstalledProduct(root, configFile,
                       "YINS::YInstallPathManager::PutInstalledProductInformation");
  // Unlike the getter, this needs no earlier installedVersion entry, so it can write the first
  // one; the configuration file itself must already exist, as FindInstalledProduct raises without
  // it.
  TQ::YProfile profile(configFile);
  profile.PutString("installControl", "installedVersion", version);
  profile.PutNumber("installControl", "buildNumber", build, false);
  profile.Close();
}

}  // namespace YINS
