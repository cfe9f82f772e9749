// Setup class names and the driver store of the Setup API stand-in: the
// parts that need no device-information set.
#include <dirent.h>
#include <strings.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/device_tree.h"
#include "platform/guid_text.h"
#include "platform/host_error.h"
#include "platform/setup_api.h"
#include "platform/utf16_text.h"
#include "platform/win_path.h"

namespace platform {
namespace {

// kInvalidComputerName: another machine than this one.
const uint32_t kInvalidComputerName = 1210;
// Serves twice: mapped to a host folder for the search, and as the prefix of the path reported to
// the caller.
const char kFileRepository[] = "C:\\Windows\\System32\\DriverStore\\FileRepository";

// The standard setup classes Windows knows without any device.
struct StandardClass {
  const char* name;
  const char* guid;
};
// Names are matched without case. The GUID text is parsed at each lookup, and an entry whose text
// does not parse is passed over.
const StandardClass kStandardClasses[] = {
    {"1394", "{6bdd1fc1-810f-11d0-bec7-08002be2092f}"},
    {"61883", "{7ebefbc0-3200-11d2-b4c2-00a0c9697d07}"},
    {"DiskDrive", "{4d36e967-e325-11ce-bfc1-08002be10318}"},
    {"HDC", "{4d36e96a-e325-11ce-bfc1-08002be10318}"},
    {"MultiFunction", "{4d36e971-e325-11ce-bfc1-08002be10318}"},
    {"Net", "{4d36e972-e325-11ce-bfc1-08002be10318}"},
    {"NetClient", "{4d36e973-e325-11ce-bfc1-08002be10318}"},
    {"NetService", "{4d36e974-e325-11ce-bfc1-08002be10318}"},
    {"NetTrans", "{4d36e975-e325-11ce-bfc1-08002be10318}"},
    {"PCMCIA", "{4d36e977-e325-11ce-bfc1-08002be10318}"},
    {"Ports", "{4d36e978-e325-11ce-bfc1-08002be10318}"},
    {"SBP2", "{d48179be-ec20-11d1-b6b8-00c04fa372a7}"},
    {"SCSIAdapter", "{4d36e97b-e325-11ce-bfc1-08002be10318}"},
    {"USB", "{36fc9e60-c465-11cf-8056-444553540000}"},
};

// Keeps the order of first sight, so a class found both in the table and on several devices counts
// once in the size reported to the caller.
void AddOnce(std::vector<GUID>* guids, const GUID& guid) {
  for (const GUID& known : *guids)
    if (SameGuid(known, guid)) return;
  guids->push_back(guid);
}

// Table matches come first, then the classes of devices in tree order. A name found in neither
// gives an empty list, which the caller reports as success with a count of zero.
std::vector<GUID> ClassGuids(const std::string& name) {
  std::vector<GUID> guids;
  for (const StandardClass& entry : kStandardClasses) {
    GUID guid;
    if (strcasecmp(entry.name, name.c_str()) == 0 && ParseGuid(entry.guid, &guid))
      AddOnce(&guids, guid);
  }
  // Nodes whose parent is 0 are left out, so a class carried by such a node alone is not found.
  for (const DeviceNode& node : *DeviceTree())
    if (node.parent != 0 && strcasecmp(node.className.c_str(), name.c_str()) == 0)
      AddOnce(&guids, node.classGuid);
  return guids;
}

// readdir promises no order; sorting by bytes makes "the first package" the same on each run. A
// path that cannot be opened as a folder gives an empty list, so a plain file among the packages
// does no harm.
std::vector<std::string> SortedEntries(const std::string& hostFolder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(hostFolder.c_str())) {
    while (const dirent* entry = readdir(dir))
      if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
        names.push_back(entry->d_name);
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// "PKG\NAME" of the first package holding the file, or named after it as
// the store names its folders ("NAME_..."); empty when there is none.
std::string FindInStore(const std::string& fileName) {
  std::string repository;
  if (ToHostPath(kFileRepository, &repository) != 0) return std::string();
  for (const std::string& package : SortedEntries(repository)) {
    // Only the top level of a package is searched, and its contents go before its own name. For
    // "foo.inf" the name test compares 8 characters, so "FOO.INF_x" matches "foo.inf_". A content
    // match returns the stored spelling, a name match the caller's.
    for (const std::string& name : SortedEntries(repository + "/" + package))
      if (strcasecmp(name.c_str(), fileName.c_str()) == 0) return package + "\\" + name;
    if (strncasecmp(package.c_str(), (fileName + "_").c_str(), fileName.size() + 1) == 0)
      return package + "\\" + fileName;
  }
  return std::string();
}

}  // namespace

// A caller can ask for the count first with size 0 and a null list, then call again with room for
// that many GUIDs.
BOOL SetupDiClassGuidsFromNameExW(const char16_t* className, GUID* list, uint32_t size,
                                  uint32_t* required, const char16_t* machine, void*) {
  std::string name;
  if (!className || !Utf16ToUtf8Text(className, &name) || !required || (size && !list))
    return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
  if (machine && *machine) return SetLastError(kInvalidComputerName), FALSE;
  // The count is stored before the size is checked, so a call that is too small still learns it: 2
  // matches with size 0 give *required = 2 and ERROR_INSUFFICIENT_BUFFER. With no match 0 < 0 is
  // false, nothing is copied and a null list is not touched.
  const std::vector<GUID> guids = ClassGuids(name);
  *required = uint32_t(guids.size());
  if (size < guids.size()) return SetLastError(ERROR_INSUFFICIENT_BUFFER), FALSE;
  std::copy(guids.begin(), guids.end(), list);
  return TRUE;
}

BOOL SetupGetInfDriverStoreLocationW(const char16_t* fileName, const void*, const char16_t*,
                                     char16_t* buffer, uint32_t units, uint32_t* required) {
  std::string name;
  if (!fileName || !Utf16ToUtf8Text(fileName, &name) || (units && !buffer))
    return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
  // Only the last component counts: "C:\a\foo.inf" is searched as "foo.inf". A name ending in a
  // separator becomes empty and fails as not found without a search.
  const size_t slash = name.find_last_of("\\/");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  const std::string found = name.empty() ? std::string() : FindInStore(name);
  if (found.empty()) return SetLastError(ERROR_FILE_NOT_FOUND), FALSE;
  const std::u16string path = Utf8ToUtf16Text(std::string(kFileRepository) + "\\" + found);
  // Sizes are in UTF-16 units and include the terminating zero.
  if (required) *required = uint32_t(path.size() + 1);
  // The needed size is at least 1, so units of 0 ends here and a null buffer is never written to.
  if (units < path.size() + 1) return SetLastError(ERROR_INSUFFICIENT_BUFFER), FALSE;
  path.copy(buffer, path.size());
  buffer[path.size()] = u'\0';
  return TRUE;
}

}  // namespace platform
