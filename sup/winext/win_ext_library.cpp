/*
 * Loads a library by name and reports the outcome as a status, storing the handle, null included,
 * before the check so that the caller's variable is set on failure too.
 */
#include "sup/winext/win_ext_library.h"

#include "platform/host_error.h"
#include "platform/module_library.h"
#include "sup/trace/trace.h"

namespace {
const uint32_t kLibraryNotLoaded = 40;
}  // namespace

uint32_t SvcExtLoadLibrary(uint32_t traceLevel, const char* name, HANDLE* library) {
  HANDLE loaded = name ? platform::LoadLibrary(name) : nullptr;
  if (library) *library = loaded;
  if (!loaded) {
    Msg(traceLevel, "Sup: Unable to load module %s lastError %lu", name ? name : "",
        platform::GetLastError());
    return kLibraryNotLoaded;
  }
  return 0;
}
