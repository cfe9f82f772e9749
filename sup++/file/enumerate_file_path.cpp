#include "sup++/file/enumerate_file_path.h"

#include <exception>

#include "sup++/core/y_error.h"
#include "sup/file/file_api.h"

namespace TQ {

namespace {

// What a callback answers the walk when it threw: no listing returns it.
constexpr uint32_t kThrown = 0xFFFFFFFFu;

struct Walk {
  const EnumerateEntryCallback& onEntry;
  const EnumerateErrorCallback& onError;
  // The code of the error that ended the current folder's listing; its
  // report follows at once, before any other entry.
  uint32_t thrownCode;
  // A foreign exception: every folder still open ends without a report.
  std::exception_ptr abort;
};

uint32_t OnEntry(uint32_t, const char*, const char* path, _tagSYSFIND* find, void* context) {
  Walk& walk = *static_cast<Walk*>(context);
  if (walk.abort) return kThrown;
  try {
    if (!walk.onEntry(*find, YString(path))) find->attributes &= ~FILE_ATTRIBUTE_DIRECTORY;
    return 0;
  } catch (const YError& error) {
    walk.thrownCode = error.GetCcode();
  } catch (...) {
    walk.abort = std::current_exception();
  }
  return kThrown;
}

void OnError(uint32_t status, _tagSYSFIND* find, const char* directory, void* context) {
  Walk& walk = *static_cast<Walk*>(context);
  if (walk.abort) return;
  if (status == kThrown) status = walk.thrownCode;
  try {
    walk.onError(status, *find, YString(directory));
  } catch (...) {
    walk.abort = std::current_exception();
  }
}

}  // namespace

void EnumerateFilePath(const YString& folder, const YString& fileSpec, bool recursive,
                       const EnumerateEntryCallback& onEntry,
                       const EnumerateErrorCallback& onError) {
  Walk walk{onEntry, onError, 0, nullptr};
  SvcEnumDirectoryEx(0, folder.c_str(), fileSpec.c_str(), recursive ? SVC_ENUM_RECURSIVE : 0u,
                     OnEntry, &walk, OnError, &walk);
  if (walk.abort) std::rethrow_exception(walk.abort);
}

}  // namespace TQ
