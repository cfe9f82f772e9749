/*
 * Loads driver libraries on demand and shares each one among its users by counting pins. A request
 * first looks for a ready module of that name and otherwise loads the library, whose load code
 * registers its descriptor here; the new handle travels back through the global record, because
 * the load call yields only the descriptor. A successful SvcAllocateModule leaves one pin with the
 * caller, and SvcReleaseModule takes it back and unloads the library once no pin is left. The
 * module lock, once created, spans each of these two operations.
 */
#include "sup/service/module_loader.h"

#include <strings.h>

#include <cstring>

#include "sup/config/macro_context.h"
#include "sup/config/path_map.h"
#include "sup/core/global_data.h"
#include "sup/core/handle_table.h"
#include "sup/core/resource_lock.h"
#include "sup/core/status.h"
#include "sup/osd/osd_module.h"
#include "sup/service/instance.h"
#include "sup/text/formatter.h"
#include "sup/text/path_string.h"
#include "sup/text/utf8_string.h"
#include "sup/thread/events.h"
#include "sup/trace/trace.h"

namespace {

enum : uint32_t { EVENT_MODULE_LOADED = 0x10005, EVENT_MODULE_UNLOADED = 0x10006 };
constexpr uint32_t kNameSize = 256;
constexpr uint32_t kPathSize = 4096;

// The lock exists from the "Driver Manager" step on; "sup" loads before it.
class ModuleLock {
 public:
  // The handle is read once, so the destructor unlocks exactly what was locked here, even if the
  // global handle is set or cleared in between. 0 means no locking at all.
  ModuleLock() : handle_(SvcGetGlobalDataEx()->moduleLock) {
    if (handle_) SvcLockResource(handle_);
  }
  ~ModuleLock() {
    if (handle_) SvcUnlockResource(handle_);
  }
  ModuleLock(const ModuleLock&) = delete;
  ModuleLock& operator=(const ModuleLock&) = delete;

 private:
  uint64_t handle_;
};

void RaiseModuleEvent(uint32_t eventId, const char* name, uint64_t handle) {
  _tagVariant data[2];
  memset(data, 0, sizeof(data));
  data[0].type = VARIANT_UTF8;
  data[0].value.ptr = const_cast<char*>(name);
  data[1].type = VARIANT_QWORD;
  // The 64-bit handle goes in as two halves: 0x100000002 gives low 2 and high 1.
  data[1].value.u64.low = static_cast<uint32_t>(handle);
  data[1].value.u64.high = static_cast<uint32_t>(handle >> 32);
  SvcRaiseEvent(eventId, data);
}

// A ready module whose name equals name without case, pinned.
bool FindLoaded(const char* name, uint64_t* handle, _tagSYSMOD** module) {
  uint64_t next = 0;
  while (SvcGetNextResource(HANDLE_TYPE_MODULE, &next) == SVC_OK) {
    _tagSYSMOD* descriptor = nullptr;
    if (SvcGetPointer(HANDLE_TYPE_MODULE, next, &descriptor) != SVC_OK) continue;
    if (descriptor->name && strcasecmp(descriptor->name, name) == 0) {
      *handle = next;
      *module = descriptor;
      return true;
    }
    // Each mismatch gives its pin back, or the walk would keep unrelated modules loaded; the match
    // returns above with its pin still held.
    SvcPutPointer(HANDLE_TYPE_MODULE, next, &descriptor);
  }
  return false;
}

// Loads the library and makes its registered handle ready and pinned.
uint32_t LoadLibraryModule(const char* directory, const char* file, uint64_t* handle,
                           _tagSYSMOD** module) {
  _tagSYSGLB* glb = SvcGetGlobalDataEx();
  char fileName[kNameSize + 32];
  Txtsnprintf(fileName, sizeof(fileName), glb->moduleNamePattern, file);
  char path[kPathSize];
  uint32_t status = SvcCopyAndAppendPathEntry(directory, fileName, sizeof(path), path);
  if (status != SVC_OK) return status;
  SvcExpandString(sizeof(path), path);

  // Cleared first, so that a value other than 0 after the load can only come from a registration
  // made during it. SvcRegisterModule writes it while OsdLoadModule runs.
  glb->lastModuleHandle = 0;
  _tagSYSMOD* descriptor = nullptr;
  status = OsdLoadModule(&descriptor, path);
  uint64_t registered = glb->lastModuleHandle;
  glb->lastModuleHandle = 0;
  glb->lastModule = nullptr;
  if (status != SVC_OK) {
    // A _ModuleLoad that registered and then failed leaves its handle.
    if (registered) SvcReleaseResource(HANDLE_TYPE_MODULE, registered);
    return status;
  }
  status = SvcSetResourceReady(HANDLE_TYPE_MODULE, registered);
  _tagSYSMOD* pinned = nullptr;
  if (status == SVC_OK) status = SvcGetPointer(HANDLE_TYPE_MODULE, registered, &pinned);
  if (status != SVC_OK) {
    Msg(CRITICAL, "Mod: Driver %s could not be loaded", file);
    SvcSetResourceNotReadyEx(HANDLE_TYPE_MODULE, registered, nullptr);
    OsdReleaseModule(descriptor);
    SvcReleaseResource(HANDLE_TYPE_MODULE, registered);
    return status;
  }
  *handle = registered;
  *module = pinned;
  RaiseModuleEvent(EVENT_MODULE_LOADED, file, registered);
  Msg(MODULE, "Mod: Driver %s has been loaded", file);
  return SVC_OK;
}

}  // namespace

uint32_t SvcAllocateModule(const char* name, uint64_t* handle, _tagSYSMOD** module) {
  if (handle) *handle = 0;
  if (module) *module = nullptr;
  if (!name || !handle || !module) return SVC_BAD_ARGUMENT;
  Msg(MODULE, "Mod: Allocating module %s", name);
  // Held over search and load together: otherwise two callers could both miss the module and both
  // load it.
  ModuleLock lock;

  char expanded[kNameSize];
  Utf8ncpy(expanded, name, sizeof(expanded));
  SvcExpandString(sizeof(expanded), expanded);
  Msg(MODULE, "Mod: Expanded module name is %s", expanded);

  char directory[kPathSize];
  char file[kNameSize];
  // The search goes by the file part alone. The directory matters only for a first load, so a name
  // with another directory but the same file part gets the module already loaded.
  SvcParsePath(expanded, sizeof(directory), directory);
  SvcParseFileName(expanded, sizeof(file), file);
  if (!directory[0]) SvcGetPathMap(PATHROOT, sizeof(directory), directory);

  uint32_t status;
  if (FindLoaded(file, handle, module)) {
    Msg(MODULE, "Mod: Driver %s is already loaded, reusing module", file);
    status = SVC_OK;
  } else {
    status = LoadLibraryModule(directory, file, handle, module);
  }
  Msg(MODULE, "Mod: Module load result %s:%e", expanded, status);
  return status;
}

uint32_t SvcReleaseModule(uint64_t handle, _tagSYSMOD** module) {
  if (!module) return SVC_BAD_ARGUMENT;
  // Kept because the put below is handed the caller's own pointer variable, while the descriptor
  // is still needed for its name, flags and unloading.
  _tagSYSMOD* descriptor = *module;
  ModuleLock lock;
  uint32_t status = SvcPutPointer(HANDLE_TYPE_MODULE, handle, module);
  if (status != SVC_OK) return status;

  char name[kNameSize];
  Utf8ncpy(name, descriptor->name ? descriptor->name : "", sizeof(name));
  status = SvcSetResourceNotReadyEx(HANDLE_TYPE_MODULE, handle, nullptr);
  // Other users still hold pins, which counts as success. With two instances on one module, the
  // first release ends here and the second goes on to unload.
  if (status == SVC_HANDLE_IN_USE) {
    Msg(MODULE, "Mod: Driver %s is still in use, remaining loaded", name);
    return SVC_OK;
  }
  if (status != SVC_OK) return status;

  RaiseModuleEvent(EVENT_MODULE_UNLOADED, name, handle);
  Msg(MODULE, "Mod: Driver %s has been unloaded", name);
  // The descriptor lives in the library: nothing of it is read after this.
  if (!(descriptor->flags & SYSMOD_BUILT_IN)) OsdReleaseModule(descriptor);
  // _ModuleUnload normally released it already; a stale handle gives 4.
  SvcReleaseResource(HANDLE_TYPE_MODULE, handle);
  return SVC_OK;
}

// Ties a new handle to the caller's descriptor itself, which must therefore outlive the handle.
// For a library, LoadLibraryModule makes the handle ready after the load has succeeded; until then
// FindLoaded does not offer it.
uint32_t SvcRegisterModule(_tagSYSMOD* module) {
  if (!module) return SVC_BAD_ARGUMENT;
  uint64_t handle = 0;
  void* data = module;
  uint32_t status =
      SvcAllocateResource(HANDLE_TYPE_MODULE, 0, module->name ? module->name : "", &handle, &data);
  if (status != SVC_OK) return status;
  module->moduleHandle = handle;
  _tagSYSGLB* glb = SvcGetGlobalDataEx();
  glb->lastModuleHandle = handle;
  glb->lastModule = module;
  return SVC_OK;
}

uint32_t SvcDeregisterModule(_tagSYSMOD* module) {
  if (!module) return SVC_BAD_ARGUMENT;
  uint64_t handle = module->moduleHandle;
  // A second call ends here, since the first one zeroes the field.
  if (!handle) return SVC_OK;
  uint64_t instance = 0;
  while (SvcGetNextResource(HANDLE_TYPE_INSTANCE, &instance) == SVC_OK) {
    _tagSYSINS* record = nullptr;
    if (SvcGetPointer(HANDLE_TYPE_INSTANCE, instance, &record) != SVC_OK) continue;
    bool ours = record->module == handle;
    // The pin serves only to read the owner and must go before the release below, which retires
    // this same instance handle.
    SvcPutPointer(HANDLE_TYPE_INSTANCE, instance, &record);
    if (!ours) continue;
    SvcStopInstance(instance);
    SvcReleaseInstance(instance);
  }
  // Instances pin their module, so they had to go first. In an unload begun by SvcReleaseModule
  // the handle is already not ready, which is why that status also leads to the release.
  uint32_t status = SvcSetResourceNotReadyEx(HANDLE_TYPE_MODULE, handle, nullptr);
  // Still pinned: the handle stays with its users rather than dangle.
  if (status == SVC_OK || status == SVC_HANDLE_NOT_READY)
    SvcReleaseResource(HANDLE_TYPE_MODULE, handle);
  module->moduleHandle = 0;
  _tagSYSGLB* glb = SvcGetGlobalDataEx();
  // A module registered later keeps its entry.
  if (glb->lastModule == module) {
    glb->lastModule = nullptr;
    glb->lastModuleHandle = 0;
  }
  return SVC_OK;
}

uint32_t PrvInitModuleLock() {
  return SvcAllocateResourceLock("Sup: Module load/unload lock", &SvcGetGlobalDataEx()->moduleLock);
}

uint32_t PrvDeinitModuleLock() {
  _tagSYSGLB* glb = SvcGetGlobalDataEx();
  uint64_t lock = glb->moduleLock;
  // Zeroed before the release, so that a ModuleLock constructed from now on does without the lock
  // instead of using a released handle.
  glb->moduleLock = 0;
  if (lock) SvcReleaseResourceLock(lock);
  return SVC_OK;
}

_tagSYSMOD* PrvGetLastRegisteredModule() { return SvcGetGlobalDataEx()->lastModule; }

// Changes the descriptor only; lastModuleHandle, which LoadLibraryModule goes by, stays as it is.
void PrvSetLastRegisteredModule(_tagSYSMOD* module) { SvcGetGlobalDataEx()->lastModule = module; }
