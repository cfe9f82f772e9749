#include "dtb/service/restore_swap.h"

#include <string>
#include <vector>

#include "dtb/service/marker_file.h"
#include "sup/config/path_map.h"
#include "sup/file/file_api.h"
#include "sup/trace/trace.h"

namespace {

// Written before the first rename and removed after the last: a start that
// finds it only finishes the renames, since the files already renamed are
// the restored ones.
const char kSwapMarker[] = "restore.swap";

// The names in the database directory that match pattern (no directories).
uint32_t ListFiles(const char* pattern, std::vector<std::string>* names) {
  _tagSYSFIND find = {};
  uint32_t status = SvcFindFirst(PATHDATABASE, "", pattern, &find);
  while (status == 0) {
    if (!(find.attributes & 0x10)) names->push_back(find.name);
    status = SvcFindNext(&find);
  }
  SvcFindClose(&find);
  return status == 2 ? 0 : status;
}

std::string FullPath(const char* directory, const std::string& name) {
  return std::string(directory) + "\\" + name;
}

uint32_t Delete(const char* directory, const std::string& name) {
  uint32_t status = SvcDeleteFile(PATHDATABASE, name.c_str());
  if (status != 0)
    Msg(CRITICAL, "Dtb: Failed to delete file %s (%e)", FullPath(directory, name).c_str(), status);
  return status;
}

// The current files, and the logs of the five, which belong to them: an old
// log applied to a restored file would corrupt it.
uint32_t DeleteCurrentFiles(const char* directory, const char* const names[]) {
  std::vector<std::string> current;
  uint32_t status = ListFiles("*.dat", &current);
  if (status != 0) return status;
  for (uint32_t i = 0; i < DTB_FILE_COUNT; ++i) {
    std::string log = std::string(names[i]) + ".log";
    if (SvcDoesFileExist(PATHDATABASE, log.c_str()) == 0) current.push_back(log);
  }
  for (const std::string& name : current) {
    if (name.compare(0, 3, "rst") == 0) continue;
    if ((status = Delete(directory, name)) != 0) return status;
  }
  return 0;
}

}  // namespace

uint32_t PrvSwapRestoredFiles(const char* directory, const char* const names[]) {
  std::vector<std::string> restored;
  uint32_t status = ListFiles("rst *.dat", &restored);
  if (status != 0) return status;
  bool resuming = PrvMarkerExists(kSwapMarker);
  if (restored.empty() && !resuming) return 0;
  if (!resuming) {
    if ((status = DeleteCurrentFiles(directory, names)) != 0) return status;
    if ((status = PrvWriteMarker(kSwapMarker)) != 0) return status;
  }
  for (const std::string& name : restored) {
    std::string target = name.substr(4);
    if ((status = SvcRenameEntry(PATHDATABASE, name.c_str(), target.c_str())) != 0) {
      Msg(CRITICAL, "Dtb: Failed to rename file %s to %s (%e)", FullPath(directory, name).c_str(),
          FullPath(directory, target).c_str(), status);
      return status;
    }
  }
  return PrvRemoveMarker(kSwapMarker);
}
