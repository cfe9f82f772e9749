/*
 * Collects facts about the machine and its Windows version and stores them in the global data
 * record and the path map. Start-up enters at PrvInitMachineFacts, which takes the machine name
 * and then runs OsdInitializeSystem for architecture, version, edition flags and system paths. The
 * edition flags are cleared first and then only ever set, so that order matters. The remaining
 * calls answer single queries and turn platform failures into status codes; SvcGetSystemResources
 * relies on the version stored at start-up.
 */
#include "sup/core/machine_info.h"

#include <cstring>
#include <string>

#include "platform/clock.h"
#include "platform/host_error.h"
#include "platform/machine.h"
#include "platform/registry.h"
#include "sup/config/path_map.h"
#include "sup/core/global_data.h"
#include "sup/core/status.h"
#include "sup/text/utf8_string.h"
#include "sup/trace/trace.h"
#include "sup/winext/win_ext_error.h"
#include "sup/winext/win_ext_process.h"
#include "sup/winext/win_ext_table.h"

namespace {

// Path-map entries the system facts fill.
enum : uint32_t {
  PATH_SYSTEMROOT = 12,
  PATH_SYSTEM32 = 14,
  PATH_PROFILES = 18,
  PATH_WINDOWS_TEMP = 19,
};

// Windows 6.x product types and their edition names; codes without a row
// leave the name unchanged.
struct Edition {
  uint32_t code;
  const char* name;
};
const Edition kEditions[] = {
    {0, "An unknown product"},
    {1, "Ultimate"},
    {2, "Home Basic"},
    {3, "Home Premium"},
    {4, "Enterprise"},
    {5, "Home Basic N"},
    {6, "Business"},
    {7, "Server Standard (full installation)"},
    {8, "Server Datacenter (full installation)"},
    {9, "Windows Small Business Server"},
    {10, "Server Enterprise (full installation)"},
    {11, "Starter"},
    {12, "Server Datacenter (core installation)"},
    {13, "Server Standard (core installation)"},
    {14, "Server Enterprise (core installation)"},
    {15, "Server Enterprise for Itanium-based Systems"},
    {16, "Business N"},
    {17, "Web Server (full installation)"},
    {18, "HPC Edition"},
    {20, "Storage Server Express"},
    {21, "Storage Server Standard"},
    {22, "Storage Server Workgroup"},
    {23, "Storage Server Enterprise"},
    {24, "Windows Server 2008 for Windows Essential Server Solutions"},
    {26, "Home Premium N"},
    {27, "Enterprise N"},
    {28, "Ultimate N"},
    {29, "Web Server (core installation)"},
    {30, "Windows Essential Business Server Management Server"},
    {31, "Windows Essential Business Server Security Server"},
    {32, "Windows Essential Business Server Messaging Server"},
    {35, "Windows Server 2008 without Hyper-V for Windows Essential Server Solutions"},
    {36, "Server Standard without Hyper-V (full installation)"},
    {37, "Server Datacenter without Hyper-V (full installation)"},
    {38, "Server Enterprise without Hyper-V (full installation)"},
    {39, "Server Datacenter without Hyper-V (core installation)"},
    {40, "Server Standard without Hyper-V (core installation)"},
    {41, "Server Enterprise without Hyper-V (core installation)"},
    {42, "Microsoft Hyper-V Server"},
};

// Windows suite mask bits and product types.
enum : uint32_t {
  // The SUITE values are bits that can occur together and are tested with &. The PRODUCT and
  // PLATFORM values are plain numbers compared with ==, which is why 1 and 2 appear in more than
  // one group.
  SUITE_SMALLBUSINESS = 0x1,
  SUITE_ENTERPRISE = 0x2,
  SUITE_BACKOFFICE = 0x4,
  SUITE_TERMINAL = 0x10,
  SUITE_SMALLBUSINESS_RESTRICTED = 0x20,
  SUITE_DATACENTER = 0x80,
  PRODUCT_WORKSTATION = 1,
  PRODUCT_DOMAIN_CONTROLLER = 2,
  PLATFORM_9X = 1,
  PLATFORM_NT = 2,
};

const char16_t* const kStartupPrivileges[] = {
    u"SeSecurityPrivilege",
    u"SeBackupPrivilege",
    u"SeRestorePrivilege",
    u"SeTakeOwnershipPrivilege",
    u"SeCreateSymbolicLinkPrivilege",
    u"SeDebugPrivilege",
};

// Call this straight after the failing platform call, before another call can replace the last
// error.
uint32_t MappedOsError() { return SvcExtMapOsError(platform::GetLastError(), SVC_OS_FAILURE); }

bool SameAscii(const char* a, const char* b) { return Utf8icmp(a, b) == 0; }

// Windows directory of the machine: SYSTEMROOT, else windir.
bool WindowsDirectory(std::string* dir) {
  return platform::GetEnvironmentVariable("SYSTEMROOT", dir) ||
         platform::GetEnvironmentVariable("windir", dir);
}

// ReadNtFacts and OsdGetProductInfo set most of these flags to 1 but never back to 0, so without
// this step a repeated start-up would keep old answers. The edition name and osType are not
// touched.
void ClearEditionFacts(_tagSYSGLB* g) {
  g->isWin95 = g->isWin98 = g->isWinME = 0;
  g->suiteTerminal = g->suiteSmallBusiness = g->suiteBackOffice = 0;
  g->suiteDatacenter = g->suiteEnterprise = 0;
  g->serverProduct = g->domainController = 0;
  g->ebsManagement = g->ebsMessaging = g->ebsSecurity = 0;
  g->workstationProduct = g->isServer = 0;
}

void ReadNtFacts(_tagSYSGLB* g, const platform::OsVersion& v) {
  g->osBuild = v.build;
  // Provisional: the end of this function decides osType again from the suite and product flags.
  g->osType = 2;
  // What backup and restore need of the process token; a privilege that
  // cannot be had only makes the calls that need it fail later.
  for (const char16_t* privilege : kStartupPrivileges)
    SvcExtAdjustPrivilege(privilege, SE_PRIVILEGE_ENABLED);
  if (v.suiteMask & SUITE_TERMINAL) g->suiteTerminal = 1;
  if (v.suiteMask & (SUITE_SMALLBUSINESS | SUITE_SMALLBUSINESS_RESTRICTED))
    g->suiteSmallBusiness = 1;
  if (v.suiteMask & SUITE_ENTERPRISE) g->suiteEnterprise = 1;
  if (v.suiteMask & SUITE_DATACENTER) g->suiteDatacenter = 1;
  if (v.suiteMask & SUITE_BACKOFFICE) g->suiteBackOffice = 1;
  // Exactly one of the three product flags is set; a type other than 1 or 2 counts as a server.
  if (v.productType == PRODUCT_WORKSTATION)
    g->workstationProduct = 1;
  else if (v.productType == PRODUCT_DOMAIN_CONTROLLER)
    g->domainController = 1;
  else
    g->serverProduct = 1;
  // This has to run before osType is decided below, because it can set the three ebs flags tested
  // there. Its failure is ignored and leaves those flags at 0.
  if (v.major == 6) OsdGetProductInfo();
  g->isServer = (g->serverProduct || g->domainController || g->suiteEnterprise ||
                 g->suiteDatacenter || g->suiteTerminal || g->suiteBackOffice)
                    ? 1
                    : 0;
  // Small business wins over the plain server value. For example, suite mask 0x21 on a domain
  // controller sets suiteSmallBusiness and isServer, and osType becomes 4. A product type of 3
  // with an empty mask gives 2, and a workstation with an empty mask gives 3.
  if (g->suiteSmallBusiness || g->ebsManagement || g->ebsMessaging || g->ebsSecurity)
    g->osType = 4;
  else
    g->osType = g->isServer ? 2 : 3;
}

// Each entry is filled on its own: a missing variable or a path that does not fit leaves that
// entry as it was and does not stop the others. None of this is reported to the caller.
void SetSystemPaths() {
  char path[1024];
  if (OsdGetProfilesDirectory(sizeof path, path) == SVC_OK) SvcSetPathMap(PATH_PROFILES, path);
  std::string root;
  if (platform::GetEnvironmentVariable("SYSTEMROOT", &root)) {
    SvcSetPathMap(PATH_SYSTEMROOT, root.c_str());
    char system32[4096];
    if (SvcCopyAndAppendPathEntry(root.c_str(), "system32", sizeof system32, system32) == SVC_OK)
      SvcSetPathMap(PATH_SYSTEM32, system32);
  }
  // "$windir$\Temp": the windir variable stands for the macro here.
  std::string windir;
  if (platform::GetEnvironmentVariable("windir", &windir)) {
    std::string temp = windir + "\\Temp";
    SvcSetPathMap(PATH_WINDOWS_TEMP, temp.c_str());
  }
}

}  // namespace

// The buffer is written only on success, so a failure leaves the caller's earlier content in
// place. A null buffer or size 0 counts as success. Exceptions from the string work become a
// status here and do not reach the caller.
uint32_t OsdGetLocalMachineName(uint32_t size, char* out) {
  if (size == 0 || !out) return SVC_OK;
  try {
    std::string name;
    if (!platform::GetComputerName(&name)) return SVC_NOT_INITIALISED;
    Utf8ncpy(out, name.c_str(), size);
    return SVC_OK;
  } catch (...) {
    return SVC_OUT_OF_MEMORY;
  }
}

uint32_t SvcGetLocalMachineName(uint32_t size, char* out) {
  return OsdGetLocalMachineName(size, out);
}

uint32_t OsdGetEnvironmentString(const char* name, uint32_t size, char* out) {
  // Emptying the buffer first means a caller may test the text alone and ignore the status, as
  // OsdInitializeSystem does. A null out turns the call into a test of whether the variable
  // exists.
  if (out && size) out[0] = 0;
  if (!name) return SVC_BAD_ARGUMENT;
  try {
    std::string value;
    if (!platform::GetEnvironmentVariable(name, &value)) return SVC_NOT_FOUND;
    if (out) Utf8ncpy(out, value.c_str(), size);
    return SVC_OK;
  } catch (...) {
    return SVC_OUT_OF_MEMORY;
  }
}

uint32_t SvcGetEnvironmentString(const char* name, uint32_t size, char* out) {
  return OsdGetEnvironmentString(name, size, out);
}

uint32_t OsdGetSystemResources(uint64_t* total, uint64_t* available) {
  if (!platform::GetMemoryStatus(total, available)) return MappedOsError();
  return SVC_OK;
}

uint32_t SvcGetSystemResources(uint64_t* total, uint64_t* available) {
  const _tagSYSGLB* g = SvcGetGlobalDataEx();
  // Major and minor are packed into one number for the comparison: 4.0 gives 0x400 and is refused,
  // while 4.10 gives 0x40A and 5.0 gives 0x500, which pass.
  if (((g->osMajor << 8) | g->osMinor) <= 0x400) return SVC_NOT_SUPPORTED;
  return OsdGetSystemResources(total, available);
}

uint32_t OsdGetProcessMemoryUsage(uint64_t* bytes) {
  uint64_t size = 0;
  if (!platform::GetProcessWorkingSet(&size)) return SVC_OS_FAILURE;
  if (bytes) *bytes = size;
  return SVC_OK;
}

uint32_t SvcGetProcessMemoryUsage(uint64_t* bytes) { return OsdGetProcessMemoryUsage(bytes); }

// A 32-bit millisecond count wraps after about 49.7 days. Measure intervals by unsigned
// subtraction: from 0xFFFFFFF0 to 0x10 gives 0x20, or 32 ms.
uint32_t OsdGetTimeInMilliseconds() { return platform::TickCount(); }

void OsdEnterDebugger() {}
void SvcEnterDebugger() { OsdEnterDebugger(); }
uint32_t SvcIsDebugBuild() { return 0; }

// Adds the edition's name and flags to the global record without clearing anything, so the flags
// must have been reset beforehand. When the platform gives no code, the record stays unchanged.
uint32_t OsdGetProductInfo() {
  uint32_t code = 0;
  if (!platform::GetProductInfo(&code)) return SVC_BAD_ARGUMENT;
  _tagSYSGLB* g = SvcGetGlobalDataEx();
  for (const Edition& edition : kEditions) {
    if (edition.code == code) {
      Utf8ncpy(g->editionName, edition.name, sizeof g->editionName);
      break;
    }
  }
  // Only these three editions carry a flag of their own. ReadNtFacts later derives osType 4 again
  // from that flag, so the flag is what must be kept.
  switch (code) {
    case 30:
      g->osType = 4;
      g->ebsManagement = 1;
      break;
    case 31:
      g->osType = 4;
      g->ebsSecurity = 1;
      break;
    case 32:
      g->osType = 4;
      g->ebsMessaging = 1;
      break;
  }
  return SVC_OK;
}

uint32_t OsdGetProfilesDirectory(uint32_t size, char* out) {
  if (!out || size == 0) return SVC_BAD_ARGUMENT;
  out[0] = 0;
  try {
    std::string dir;
    std::string profile;
    if (platform::GetEnvironmentVariable("USERPROFILE", &profile)) {
      // The profiles directory is taken as the parent of the user's own: "C:\Users\guest" has its
      // last backslash at 8 and yields "C:\Users". Without a usable parent, dir stays empty and
      // the Windows directory is used instead.
      size_t cut = profile.find_last_of('\\');
      if (cut != std::string::npos && cut > 0) dir = profile.substr(0, cut);
    }
    if (dir.empty() && !WindowsDirectory(&dir)) return SVC_NOT_FOUND;
    // An overlong path is refused, not cut, since a shortened one would name another directory.
    // The comparison leaves room for the terminator: 8 characters need a size of at least 9.
    if (dir.size() >= size) return SVC_TEXT_TOO_LONG;
    std::memcpy(out, dir.c_str(), dir.size() + 1);
    return SVC_OK;
  } catch (...) {
    return SVC_OUT_OF_MEMORY;
  }
}

namespace {

// Runs as a callback of the registry layer, registered by OsdInitializeSystem and withdrawn only
// after the final flush.
void ReportHiveWriteFailure(const char* file, uint32_t error) {
  Msg(CRITICAL, "Reg: Unable to write the hive %s (%ld)", file, static_cast<int32_t>(error));
}

}  // namespace

uint32_t OsdInitializeSystem() {
  // These two steps come before any return, so they are in effect even when the function fails
  // later. OsdDeinitializeSystem undoes them in reverse order.
  PrvImportExtTable();
  platform::SetRegistryWriteFailureReport(ReportHiveWriteFailure);
  _tagSYSGLB* g = SvcGetGlobalDataEx();
  try {
    // Processor architecture: a 32-bit process on 64-bit Windows sees the
    // machine's own in PROCESSOR_ARCHITEW6432.
    char arch[56] = "";
    if (OsdGetEnvironmentString("PROCESSOR_ARCHITEW6432", sizeof arch, arch) != SVC_OK || !*arch)
      OsdGetEnvironmentString("PROCESSOR_ARCHITECTURE", sizeof arch, arch);
    if (!*arch) return SVC_OS_FAILURE;
    // Two names of the 64-bit architecture are folded into one. A name that matches none of these,
    // such as ARM64, is stored as it was read.
    if (SameAscii(arch, "AMD64") || SameAscii(arch, "EM64T"))
      Utf8ncpy(g->processorArch, "x86_64", sizeof g->processorArch);
    else if (SameAscii(arch, "X86"))
      Utf8ncpy(g->processorArch, "x86", sizeof g->processorArch);
    else
      Utf8ncpy(g->processorArch, arch, sizeof g->processorArch);

    OsdGetLocalMachineName(sizeof g->nodeName, g->nodeName);

    const platform::OsVersion v = platform::GetVersion();
    g->osMajor = v.major;
    g->osMinor = v.minor;
    g->osMinorMinor = 0;
    g->osFlags = 0;
    Utf8ncpy(g->servicePack, v.servicePack.c_str(), sizeof g->servicePack);
    Utf8ncpy(g->platformName, "win", sizeof g->platformName);
    Utf8ncpy(g->moduleNamePattern, "$prefix$win%s.so", sizeof g->moduleNamePattern);

    ClearEditionFacts(g);
    if (v.platformId == PLATFORM_9X) {
      // On this platform the high word of the build repeats the version, so only the low word is
      // kept: 0x040A07CE becomes 0x07CE, or 1998.
      g->osBuild = v.build & 0xFFFF;
      // The minor version tells the releases apart: 4.0 is Windows 95, 4.10 is Windows 98 and 4.90
      // is Windows ME.
      if (v.minor < 10)
        g->isWin95 = 1;
      else if (v.minor < 90)
        g->isWin98 = 1;
      else
        g->isWinME = 1;
      g->osType = 5;
    } else if (v.platformId == PLATFORM_NT) {
      ReadNtFacts(g, v);
    }

    SetSystemPaths();
    return SVC_OK;
  } catch (...) {
    return SVC_OUT_OF_MEMORY;
  }
}

uint32_t OsdDeinitializeSystem() {
  // Windows keeps the registry past the process: its hives reach their files as the OS layer
  // goes. A failure is reported by the hive.
  platform::FlushRegistry();
  // The report is withdrawn only after the flush, so that failures of this last write still reach
  // the trace.
  platform::SetRegistryWriteFailureReport(nullptr);
  return PrvUnimportExtTable();
}

uint32_t PrvInitMachineFacts() {
  _tagSYSGLB* g = SvcGetGlobalDataEx();
  // A machine without a name keeps an empty one; the System Manager
  // supplies its own fallback.
  OsdGetLocalMachineName(sizeof g->machineName, g->machineName);
  // Only this status is returned; a failed name lookup does not stop start-up.
  return OsdInitializeSystem();
}

uint32_t PrvDeinitMachineFacts() { return OsdDeinitializeSystem(); }
