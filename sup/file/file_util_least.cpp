/*
 * Clears the read-only attribute and deletes entries through the platform file system, and keeps a
 * text list of paths due for deletion at the next boot. The two entry helpers read the attributes
 * first, act on them and map the system error to a status. The list functions hold no copy in
 * memory: they open the file afresh under one mutex. Adding appends a line, while removing
 * rewrites the whole list.
 */
#include "sup/file/file_util_least.h"

#include <cstdio>
#include <fstream>
#include <mutex>

#include "platform/file_system.h"
#include "platform/machine.h"
#include "sup/core/status.h"
#include "sup/text/utf8_string.h"
#include "sup/winext/win_ext_error.h"

namespace {

// Held from the first read to the final rename in a removal; otherwise a path appended in between
// would be lost with the old list. It orders threads of this process only.
std::mutex g_pendingMutex;

std::string PendingFile() { return platform::MachineRoot() + "/pending_renames"; }

}  // namespace

uint32_t PrvFileUtilTakeOwnershipAndGrantFullRights(const std::string& path) {
  uint32_t attributes = 0;
  uint32_t error = platform::Files()->GetAttributes(path, &attributes);
  if (error == ERROR_SUCCESS && (attributes & FILE_ATTRIBUTE_READONLY))
    error = platform::Files()->SetAttributes(path, attributes & ~FILE_ATTRIBUTE_READONLY);
  return SvcExtMapOsError(error, SVC_OS_FAILURE);
}

uint32_t PrvFileUtilDeleteFile(const std::string& path) {
  uint32_t attributes = 0;
  uint32_t error = platform::Files()->GetAttributes(path, &attributes);
  if (error == ERROR_SUCCESS) {
    // Only a real directory goes to RemoveDirectory; a directory that is a reparse point takes the
    // same route as a file.
    error = (attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)
                ? platform::Files()->RemoveDirectory(path)
                : platform::Files()->DeleteFile(path);
  }
  return SvcExtMapOsError(error, SVC_OS_FAILURE);
}

uint32_t PrvPendingRenameDeleteAtBoot(const std::string& path) {
  // One path a line: a line break would split the entry.
  if (path.empty() || path.find_first_of("\r\n") != std::string::npos) return SVC_BAD_ARGUMENT;
  std::lock_guard<std::mutex> lock(g_pendingMutex);
  // Append mode creates a missing list and keeps earlier lines. Duplicates are not looked for,
  // which is why a removal takes out every match.
  std::ofstream out(PendingFile(), std::ios::app);
  out << path << '\n';
  // Buffered output can fail as late as the flush, so the stream is tested only after it.
  out.flush();
  return out ? SVC_OK : SVC_OS_FAILURE;
}

uint32_t PrvPendingRenameRemovePath(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_pendingMutex);
  std::vector<std::string> kept;
  bool removed = false;
  {
    // The inner block closes the list before it is replaced, since Windows does not let an open
    // file be renamed over.
    std::ifstream in(PendingFile());
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty()) continue;
      if (Utf8icmp(line.c_str(), path.c_str()) == 0)
        removed = true;
      else
        kept.push_back(line);
    }
  }
  // A path that is not listed counts as success and leaves the file unwritten.
  if (!removed) return SVC_OK;
  // Written beside the list and moved over it: a failed write keeps the old list.
  const std::string temporary = PendingFile() + ".new";
  std::ofstream out(temporary, std::ios::trunc);
  for (const std::string& line : kept) out << line << '\n';
  out.flush();
  if (!out || std::rename(temporary.c_str(), PendingFile().c_str()) != 0) {
    std::remove(temporary.c_str());
    return SVC_OS_FAILURE;
  }
  return SVC_OK;
}

// A list that does not exist yet reads as empty, because the first getline fails.
std::vector<std::string> PrvPendingRenameList() {
  std::lock_guard<std::mutex> lock(g_pendingMutex);
  std::vector<std::string> paths;
  std::ifstream in(PendingFile());
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) paths.push_back(line);
  return paths;
}
