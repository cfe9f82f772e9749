// The emulated Windows machine: what the stand-ins report about the
// computer, read from machine.ini in the machine root.
//
// Machine root: the environment variable KT_MACHINE, else "machine" under
// the application root (SetApplicationRoot), else "machine" under the
// current directory. machine.ini (every key optional):
//
//   [machine]      name=KTHOST              computer name
//                  domain=example.com       DNS domain (none when empty)
//   [windows]      major=6 minor=1 build=7601 platformId=2
//                  servicePack=Service Pack 1
//                  productType=server       workstation | server |
//                                           domaincontroller (or 1, 3, 2)
//                  suiteMask=0x10           Windows suite bits
//                  edition=7                product type of Windows 6.x
//                                           (empty: none reported)
//                  architecture=AMD64       PROCESSOR_ARCHITECTURE
//                  codePage=1252            ANSI code page
//   [drives]       C=C                      letter = host directory,
//                  D=/srv/data              relative to the machine root;
//                                           C=C when not listed; Z (any
//                                           value) offers the host root
//   [environment]  NAME=value               Windows environment variables;
//                                           an empty value unsets one
//   [libraries]    Setupapi.dll=absent      a system library the machine
//                                           lacks (names without case,
//                                           ".dll" optional)
//                  kernel32.dll=CreateSymbolicLinkW,GetFinalPathNameByHandleW
//                                           entry points it lacks
//
// Numbers are decimal or 0x hexadecimal. The description is read at first
// use and again by ReloadMachine; every accessor is safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// The extended version record of the machine.
struct OsVersion {
  uint32_t major;
  uint32_t minor;
  uint32_t build;
  uint32_t platformId;  // 1 Windows 9x family, 2 NT family
  std::string servicePack;
  uint32_t suiteMask;
  uint32_t productType;  // 1 workstation, 2 domain controller, 3 server
};

// Host path of the application tree; the machine root defaults to
// "machine" under it. Takes effect at the next (re)load.
void SetApplicationRoot(const std::string& hostPath);
// Host path of the machine root in use.
std::string MachineRoot();
// True while the root is only a guess from the working directory: nothing
// is written there, since start-up has not yet named the application tree.
bool MachineRootIsProvisional();
// Re-reads the machine root and machine.ini (a test writes machine.ini and
// calls this). A missing file gives the defaults.
void ReloadMachine();

// Computer name; false when the machine has none.
bool GetComputerName(std::string* name);
// The machine's DNS domain; empty when it is in none.
std::string GetDomainName();
OsVersion GetVersion();
// Product type of Windows 6.x (edition code); false before version 6.
bool GetProductInfo(uint32_t* edition);
uint32_t AnsiCodePage();

// Drive letter (upper case) -> host directory, in letter order: the drives
// offered as volumes. C: is always present; Z: only when machine.ini lists
// it.
std::vector<std::pair<char, std::string>> Drives();
// Host directory of a drive letter (any case); Z: is always the host root
// "/". False when not mapped.
bool DriveDirectory(char letter, std::string* hostDir);

// Windows environment lookup: the machine's variables (names compared
// without case) laid over the host environment. False when not set.
bool GetEnvironmentVariable(const std::string& name, std::string* value);

// The Windows directory: SYSTEMROOT, else windir, else "C:\Windows".
std::string WindowsDirectory();
// The Windows directory and "\system32".
std::string SystemDirectory();
// The temporary directory: TMP, else TEMP, else USERPROFILE, else the
// Windows directory; always ending in "\".
std::string TempPath();
// Replaces each %NAME% of a machine variable by its value; a name that is
// not set stays as written (its first "%" kept, the second may open the
// next name).
std::string ExpandEnvironmentStrings(const std::string& text);

// True when machine.ini makes the system library absent.
bool LibraryAbsent(const std::string& library);
// True when machine.ini makes the library's entry point absent.
bool EntryPointAbsent(const std::string& library, const std::string& entryPoint);
// Physical memory of the host in bytes; false with the thread's last
// error set when the query fails.
bool GetMemoryStatus(uint64_t* total, uint64_t* available);
// Resident set size of this process in bytes; false when unreadable.
bool GetProcessWorkingSet(uint64_t* bytes);

}  // namespace platform
