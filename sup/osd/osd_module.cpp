/*
 * Loads a module library, runs its entry function and ties the library handle to the descriptor
 * which that function registers. Release works back from the descriptor: it takes the handle, runs
 * the optional unload entry and frees the library.
 */
#include "sup/osd/osd_module.h"

#include "platform/host_error.h"
#include "platform/module_library.h"
#include "sup/core/status.h"
#include "sup/service/module_loader.h"
#include "sup/trace/trace.h"

namespace {

const uint32_t kLibraryNotLoaded = 40;
const uint32_t kEntryMissing = 41;
const char kLoadEntry[] = "_ModuleLoad";
const char kUnloadEntry[] = "_ModuleUnload";

typedef uint32_t (*ModuleEntry)();

}  // namespace

uint32_t OsdLoadModule(_tagSYSMOD** module, const char* libraryName) {
  if (module) *module = nullptr;
  if (!libraryName) libraryName = "";
  HANDLE library = platform::LoadLibrary(libraryName);
  if (!library) {
    Msg(CRITICAL, "Msg: Failed to load library %s Last error: %lu", libraryName,
        platform::GetLastError());
    return kLibraryNotLoaded;
  }
  ModuleEntry load = reinterpret_cast<ModuleEntry>(platform::GetProcAddress(library, kLoadEntry));
  if (!load) {
    Msg(CRITICAL, "Msg: Failed to get proc address of function %s Last error: %lu", kLoadEntry,
        platform::GetLastError());
    platform::FreeLibrary(library);
    return kEntryMissing;
  }
  // Cleared first so that a descriptor left from an earlier load cannot be taken for this
  // library's. The caller's load lock keeps another load from registering in between.
  PrvSetLastRegisteredModule(nullptr);
  uint32_t status = load();
  _tagSYSMOD* registered = PrvGetLastRegisteredModule();
  if (status == SVC_OK && !registered) status = SVC_BAD_ARGUMENT;  // nowhere to keep the handle
  if (status != SVC_OK) {
    PrvSetLastRegisteredModule(nullptr);  // it pointed into the library
    platform::FreeLibrary(library);
    return status;
  }
  registered->library = library;
  if (module) *module = registered;
  return SVC_OK;
}

uint32_t OsdReleaseModule(_tagSYSMOD* module) {
  // A descriptor without a handle was not loaded here or is already released, so a repeated call
  // does nothing while the descriptor still exists.
  if (!module || !module->library) return SVC_OK;
  // The descriptor lives in the library, or in a driver object that
  // _ModuleUnload deletes: take what is needed before it goes.
  HANDLE library = module->library;
  module->library = nullptr;
  ModuleEntry unload =
      reinterpret_cast<ModuleEntry>(platform::GetProcAddress(library, kUnloadEntry));
  if (unload) unload();
  platform::FreeLibrary(library);
  return SVC_OK;
}
