// Macro contexts and their custom keys; the global context of start-up.
#include "sup/config/macro_context.h"

#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "sup/config/path_map.h"
#include "sup/core/global_data.h"
#include "sup/core/handle_table.h"
#include "sup/core/memory.h"
#include "sup/core/status.h"
#include "sup/text/utf8_string.h"

namespace {

// Entries have no lock of their own; this one keeps a setter from freeing a
// value that an expansion is copying.
std::shared_mutex g_keyLock;

// Makes a tracked copy including the terminator. Zeroing is skipped because memcpy fills the whole
// block. *out is set only on success, so a caller's null pointer stays null after a failure.
uint32_t Copy(const char* text, const char* description, char** out) {
  size_t length = strlen(text) + 1;
  void* copy = nullptr;
  uint32_t status =
      SvcAllocateMemory(static_cast<uint32_t>(length), SVC_MEMORY_NO_ZERO, description, &copy);
  if (status != SVC_OK) return status;
  memcpy(copy, text, length);
  *out = static_cast<char*>(copy);
  return SVC_OK;
}

// The caller holds g_keyLock exclusively. A null name is what marks the entry free for SetKey and
// hides it from FindKey.
void Clear(_tagSYSKEY* key) {
  SvcReleaseMemory(key->name);
  SvcReleaseMemory(key->value);
  key->name = nullptr;
  key->value = nullptr;
  key->owner = 0;
}

// Caller holds g_keyLock exclusively.
uint32_t SetKey(_tagSYSMACRO* keys, uint64_t owner, const char* name, const char* value) {
  _tagSYSKEY* freeKey = nullptr;
  // Goes on past free entries, because removals leave gaps and the name may stand behind one. With
  // A, a gap and C, setting C must update the third entry, not fill the second. Only the first gap
  // is remembered.
  for (_tagSYSKEY& key : keys->key) {
    if (!key.name) {
      if (!freeKey) freeKey = &key;
      continue;
    }
    if (Utf8icmp(key.name, name) != 0) continue;
    if (!value) {
      Clear(&key);
      return SVC_OK;
    }
    // An equal value needs no new copy; the entry also keeps its owner.
    if (strcmp(key.value, value) == 0) return SVC_OK;
    char* copy = nullptr;
    uint32_t status = Copy(value, "Sup: Key Value", &copy);
    // The key is dropped rather than left with its old value, so later look-ups do not return an
    // outdated text.
    if (status != SVC_OK) {
      Clear(&key);
      return status;
    }
    // The old value goes only after its replacement exists. The owner stays the one that created
    // the entry.
    SvcReleaseMemory(key.value);
    key.value = copy;
    return SVC_OK;
  }
  if (!value) return SVC_NOT_FOUND;
  if (!freeKey) return SVC_NO_FREE_KEY;
  char* nameCopy = nullptr;
  char* valueCopy = nullptr;
  uint32_t status = Copy(name, "Sup: Key Name", &nameCopy);
  if (status == SVC_OK) status = Copy(value, "Sup: Key Value", &valueCopy);
  if (status != SVC_OK) {
    // The name may have been copied before the value failed; no entry refers to it yet, so it is
    // released here.
    SvcReleaseMemory(nameCopy);
    return status;
  }
  // Filled only when both copies exist. A used entry therefore has a value as well as a name,
  // which the strcmp above and the strlen in FindKey rely on.
  freeKey->name = nameCopy;
  freeKey->value = valueCopy;
  freeKey->owner = owner;
  return SVC_OK;
}

// The caller holds g_keyLock, shared or exclusive, since the value is read in place.
uint32_t FindKey(const _tagSYSMACRO* keys, const char* name, uint32_t size, char* out) {
  for (const _tagSYSKEY& key : keys->key) {
    if (!key.name || Utf8icmp(key.name, name) != 0) continue;
    size_t length = strlen(key.value);
    // Nothing is copied unless the terminator fits too: a value of 5 bytes needs size 6.
    if (length + 1 > size) return SVC_TEXT_TOO_LONG;
    memcpy(out, key.value, length + 1);
    return SVC_OK;
  }
  return SVC_NOT_FOUND;
}

// Callback for the enumeration in PrvDeinitMacros. The handle is passed by value, so the release
// clears only this local copy, and a failed release is not reported.
uint32_t ReleaseLeftover(uint32_t, uint64_t handle) {
  SvcReleaseMacroContext(&handle);
  return SVC_OK;
}

}  // namespace

uint32_t SvcAllocateMacroContext(const char* description, uint64_t* handle) {
  if (!handle) return SVC_BAD_ARGUMENT;
  void* data = nullptr;
  // No code here fills the new block: the context counts as empty only if its entries arrive with
  // null names.
  uint32_t status =
      SvcAllocateResource(HANDLE_TYPE_MACRO, sizeof(_tagSYSMACRO), description, handle, &data);
  if (status != SVC_OK) return status;
  // If this step fails the handle is given back, so the caller never keeps a context that cannot
  // be used.
  status = SvcSetResourceReady(HANDLE_TYPE_MACRO, *handle);
  if (status != SVC_OK) {
    SvcReleaseResource(HANDLE_TYPE_MACRO, *handle);
    *handle = 0;
  }
  return status;
}

uint32_t SvcReleaseMacroContext(uint64_t* handle) {
  if (!handle || *handle == 0) return SVC_OK;
  void* data = nullptr;
  // Comes first because it waits for the pins to go; after that no setter is still working on the
  // block.
  uint32_t status = SvcSetResourceNotReady(HANDLE_TYPE_MACRO, *handle, &data);
  if (status != SVC_OK) return status;
  {
    std::unique_lock<std::shared_mutex> hold(g_keyLock);
    // The entries hold the only pointers to their texts, so these are freed before the block
    // itself.
    for (_tagSYSKEY& key : static_cast<_tagSYSMACRO*>(data)->key)
      if (key.name) Clear(&key);
  }
  // The keys are gone by now, so the caller's handle is cleared whatever this returns.
  status = SvcReleaseResource(HANDLE_TYPE_MACRO, *handle);
  *handle = 0;
  return status;
}

uint32_t SvcSetCustomKeyEx(uint64_t context, uint64_t owner, const char* name, const char* value) {
  if (!name) return SVC_BAD_ARGUMENT;
  _tagSYSMACRO* keys = nullptr;
  // The pin keeps the context from being released while SetKey works. It must be given back on
  // every path after this, or SvcReleaseMacroContext would go on waiting.
  uint32_t status = SvcGetPointer(HANDLE_TYPE_MACRO, context, &keys);
  if (status != SVC_OK) return status;
  {
    std::unique_lock<std::shared_mutex> hold(g_keyLock);
    status = SetKey(keys, owner, name, value);
  }
  SvcPutPointer(HANDLE_TYPE_MACRO, context, &keys);
  return status;
}

uint32_t SvcSetCustomKey(uint64_t owner, const char* name, const char* value) {
  uint64_t global = SvcGetGlobalDataEx()->macroContext;
  // The global handle is zero before PrvInitMacros and again after PrvDeinitMacros.
  if (global == 0) return SVC_NOT_INITIALISED;
  return SvcSetCustomKeyEx(global, owner, name, value);
}

uint32_t SvcRemoveAllCustomKeysEx(uint64_t context, uint64_t owner) {
  _tagSYSMACRO* keys = nullptr;
  uint32_t status = SvcGetPointer(HANDLE_TYPE_MACRO, context, &keys);
  if (status != SVC_OK) return status;
  // Owner 0 stands for all owners, so keys that were set with owner 0 cannot be removed as a group
  // of their own.
  bool every = owner == 0 || owner == ~uint64_t{0};
  {
    std::unique_lock<std::shared_mutex> hold(g_keyLock);
    for (_tagSYSKEY& key : keys->key)
      if (key.name && (every || key.owner == owner)) Clear(&key);
  }
  SvcPutPointer(HANDLE_TYPE_MACRO, context, &keys);
  return SVC_OK;
}

uint32_t SvcRemoveAllCustomKeys(uint64_t owner) {
  uint64_t global = SvcGetGlobalDataEx()->macroContext;
  if (global == 0) return SVC_NOT_INITIALISED;
  return SvcRemoveAllCustomKeysEx(global, owner);
}

// The caller keeps the context pinned; the lock protects the entries, not the block.
uint32_t PrvGetCustomKey(const _tagSYSMACRO* keys, const char* name, uint32_t size, char* out) {
  std::shared_lock<std::shared_mutex> hold(g_keyLock);
  return FindKey(keys, name, size, out);
}

uint32_t PrvGetGlobalCustomKey(const char* name, uint32_t size, char* out) {
  std::shared_lock<std::shared_mutex> hold(g_keyLock);
  // Read under the lock because PrvDeinitMacros clears the pointer under it. No pin is taken per
  // call: the one from PrvInitMacros holds the block.
  const auto* keys = static_cast<const _tagSYSMACRO*>(SvcGetGlobalDataEx()->macroContextData);
  if (!keys) return SVC_NOT_FOUND;
  return FindKey(keys, name, size, out);
}

uint32_t PrvInitMacros() {
  _tagSYSGLB* glb = SvcGetGlobalDataEx();
  uint64_t handle = 0;
  uint32_t status = SvcAllocateMacroContext("Sup: Global macro context", &handle);
  if (status != SVC_OK) return status;
  void* data = nullptr;
  // This pin is kept on purpose and given back in PrvDeinitMacros; it is what keeps
  // macroContextData valid.
  status = SvcGetPointer(HANDLE_TYPE_MACRO, handle, &data);
  if (status != SVC_OK) {
    SvcReleaseMacroContext(&handle);
    return status;
  }
  {
    // Handle and pointer appear together for readers that hold the lock. The block ends before the
    // loop below, as setting a custom key takes the same lock, which is not recursive.
    std::unique_lock<std::shared_mutex> hold(g_keyLock);
    glb->macroContext = handle;
    glb->macroContextData = data;
  }
  // The entries were set before the context existed: store them again so
  // that their macros are published (entry 0 is refused and stays empty).
  char path[4096];
  for (uint32_t index = 0; index < 32; ++index) {
    // Entries that cannot be read are skipped, and a refused one does not make start-up fail.
    if (SvcGetPathMap(index, sizeof(path), path) == SVC_OK) SvcSetPathMap(index, path);
  }
  return SVC_OK;
}

uint32_t PrvDeinitMacros() {
  _tagSYSGLB* glb = SvcGetGlobalDataEx();
  uint64_t handle = glb->macroContext;
  void* data = glb->macroContextData;
  if (handle) {
    {
      std::unique_lock<std::shared_mutex> hold(g_keyLock);
      // Cleared before the block is released, so a look-up that gets the lock afterwards finds no
      // context instead of freed memory.
      glb->macroContext = 0;
      glb->macroContextData = nullptr;
    }
    // The pin must go before the release, which would otherwise wait for it.
    SvcPutPointer(HANDLE_TYPE_MACRO, handle, &data);
    SvcReleaseMacroContext(&handle);
  }
  // Also runs when there was no global context, so that contexts their users never released still
  // go.
  SvcEnumResources(HANDLE_TYPE_MACRO, ReleaseLeftover);
  return SVC_OK;
}
