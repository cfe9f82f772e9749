/*
 * Fills one shared set of tables from literal lists, guarded by a once flag. Both public functions
 * pass through that flag, so a reader that arrives during the build waits and then sees finished
 * tables. Nothing here changes them afterwards.
 */
#include "ods++/server/vam/sysstate/sys_state_tables.h"

#include <mutex>

#include "sup++/win/win_util.h"

namespace {

// Expands the %name% part of the directory alone; the file pattern is stored as written.
YFileSpecRecord Spec(const char* directory, const char* fileSpec, bool recursive) {
  return {TQ::YWinUtil::ExpandEnvironmentMacros(directory), fileSpec, recursive};
}

void Build(YSysStateTables* tables) {
  // The kind is given beside each path because the ending does not settle it: the MountedDevices
  // and Services entries both end with a backslash, but one is a key and the other a wildcard.
  tables->keysNotToRestore = {
      {HKEY_LOCAL_MACHINE,
       "CurrentControlSet\\Control\\Session Manager\\PendingFileRenameOperations",
       YRegistryKeyRecord::KIND_VALUE, "system"},
      {HKEY_LOCAL_MACHINE, "MountedDevices\\", YRegistryKeyRecord::KIND_KEY, "system"},
      {HKEY_LOCAL_MACHINE, "CurrentControlSet\\Services\\", YRegistryKeyRecord::KIND_WILDCARD,
       "system"},
  };
  tables->systemFilesToBackup = {
      Spec("%windir%\\system32", "Perf*.dat", false),
      Spec("%windir%\\system32", "Prf*.dat", false),
      Spec("%windir%\\system32", "*.C7483456-A289-439d-8115-601632D005A0", false),
      Spec("%windir%\\system32\\spp\\store", "data.dat", false),
      Spec("%windir%\\system32\\spp\\store_test", "data.dat", false),
      Spec("%windir%\\winsxs", "*", true),
      Spec("%ProgramData%\\Microsoft\\Crypto\\RSA\\MachineKeys", "*", true),
      Spec("%SystemRoot%\\System32\\Microsoft\\Protect", "*", true),
      Spec("%windir%\\Microsoft.Net\\Framework", "*", true),
      Spec("%windir%\\Microsoft.Net\\Framework64", "*", true),
      Spec("%windir%\\assembly", "*", true),
      Spec("%windir%\\system32\\tasks", "*", true),
      Spec("%windir%\\tasks", "*", false),
  };
  tables->filesWithErrorsIgnored = {Spec("%windir%", "t2embed.dll", true)};
}

std::once_flag g_built;
// Empty until the build; freed when the module unloads.
YSysStateTables g_tables;

}  // namespace

void BuildSysStateTables() {
  // If Build throws, the flag stays unset and the next call builds again. Build assigns whole
  // vectors, so a half-finished attempt leaves no duplicates.
  std::call_once(g_built, [] { Build(&g_tables); });
}

const YSysStateTables& SysStateTables() {
  BuildSysStateTables();
  return g_tables;
}
