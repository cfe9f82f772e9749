/*
 * Reads the MTA's two folder paths from the registry and adds up the sizes of the files beneath
 * them. Both values come through one opened key, and each path leaves with a trailing backslash so
 * that a relative path can be appended directly. The size is gathered by a recursive enumeration
 * that calls AddSize with the running total as its context.
 */
#include "ods/dd/exc/mta_directories.h"

#include "platform/registry_security.h"
#include "sup/file/file_api.h"
#include "sup/text/utf8_string.h"
#include "sup/trace/trace.h"
#include "sup/winext/win_ext_registry.h"

namespace {

const char kParameters[] = "System\\CurrentControlSet\\Services\\MSExchangeMTA\\Parameters";

uint32_t Value(HKEY key, const char* name, std::string* directory) {
  char text[1024] = {};
  if (uint32_t status = SvcExtRegGetValueString(0, key, name, sizeof(text), text)) return status;
  *directory = text;
  if (directory->empty() || directory->back() != '\\') *directory += '\\';
  return 0;
}

// The halves are joined before adding: sizeHigh 1 with sizeLow 5 adds 4294967301 bytes.
uint32_t AddSize(uint32_t, const char*, const char*, _tagSYSFIND* find, void* context) {
  if (!(find->attributes & 0x10))
    *static_cast<uint64_t*>(context) += (uint64_t(find->sizeHigh) << 32) | find->sizeLow;
  return 0;
}

uint64_t SizeBelow(const std::string& directory) {
  uint64_t total = 0;
  SvcEnumDirectory(0, directory.c_str(), nullptr, SVC_ENUM_RECURSIVE, AddSize, &total, nullptr,
                   nullptr);
  return total;
}

}  // namespace

uint32_t Ex2MtaDirectories(std::string* databaseDirectory, std::string* runDirectory) {
  HKEY key = nullptr;
  if (uint32_t status =
          SvcExtRegOpenKey(ALL, HKEY_LOCAL_MACHINE, kParameters, platform::KEY_READ, &key))
    return status;
  uint32_t status = Value(key, "MTA database path", databaseDirectory);
  // Skipped after a failed first value, so the first failure is the one returned; the key is
  // closed either way.
  if (status == 0) status = Value(key, "MTA Run Directory", runDirectory);
  SvcExtRegCloseKey(ALL, key);
  return status;
}

uint64_t Ex2MtaSize(const std::string& databaseDirectory, const std::string& runDirectory) {
  uint64_t total = SizeBelow(databaseDirectory);
  // One folder serving as both would otherwise be counted twice.
  if (Utf8icmp(databaseDirectory.c_str(), runDirectory.c_str()) != 0)
    total += SizeBelow(runDirectory);
  return total;
}
