/*
 * Serves module handles from two sources: registered symbol sets, found by a folded name and
 * counted per load, and shared objects opened by the host's dynamic loader. A load tries the sets
 * first unless the name is a Windows path, and the handle it returns is either the address of the
 * set's list node or the one dlopen gave. Lookup and release tell the two apart by comparing the
 * handle with the node addresses. One mutex guards the sets and their counts; it is released
 * before dlopen, dlsym or dlclose runs.
 */
#include "platform/module_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <list>
#include <mutex>

#include "platform/host_error.h"
#include "platform/machine.h"
#include "platform/system_libraries.h"
#include "platform/utf16_text.h"
#include "platform/win_path.h"

namespace platform {
namespace {

// A successful call does not clear it, so it keeps the text of an earlier failure.
thread_local std::string t_loaderError;

struct LoadedSet {
  SystemLibrary library;
  std::string key;
  // At 0 the set is registered but not loaded: its handle is refused, and it may be replaced or
  // removed.
  uint32_t loads = 0;
};

struct Sets {
  std::mutex mutex;
  std::list<LoadedSet> sets;  // stable addresses: a set's address is its handle
};

// "KERNEL32.DLL", "kernel32" and "Kernel32.dll" name one library.
std::string Key(const std::string& name) {
  std::string key = name;
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // "kernel32.dll" is cut from 12 characters to 8; a bare ".dll" stays whole because of the > 4.
  if (key.size() > 4 && key.compare(key.size() - 4, 4, ".dll") == 0) key.resize(key.size() - 4);
  return key;
}

void Put(Sets& s, const SystemLibrary& library) {
  LoadedSet set;
  set.library = library;
  set.key = Key(library.name);
  s.sets.push_back(std::move(set));
}

Sets& TheSets() {
  // The initializer of a function static runs once, with other threads waiting, so the built-in
  // sets go in without the mutex.
  static Sets* sets = [] {
    Sets* made = new Sets;  // outlives static destructors
    for (const SystemLibrary& library : BuiltInSystemLibraries()) Put(*made, library);
    return made;
  }();
  return *sets;
}

LoadedSet* FindSet(Sets& s, const std::string& key) {
  for (LoadedSet& set : s.sets)
    if (set.key == key) return &set;
  return nullptr;
}

// The loaded set a handle names, or null (caller holds the mutex).
LoadedSet* LoadedOf(Sets& s, HANDLE handle) {
  for (LoadedSet& set : s.sets)
    if (&set == handle) return set.loads > 0 ? &set : nullptr;
  return nullptr;
}

// True also for a set with no loads left, so that its stale handle is refused here and does not
// reach dlsym or dlclose.
bool IsSetHandle(Sets& s, HANDLE handle) {
  for (LoadedSet& set : s.sets)
    if (&set == handle) return true;
  return false;
}

}  // namespace

HANDLE LoadLibrary(const std::string& name) {
  const bool windowsPath = name.find_first_of("\\:") != std::string::npos;
  if (!windowsPath) {
    Sets& s = TheSets();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (LoadedSet* set = FindSet(s, Key(name))) {
      // Tested at each load, even of a set that is loaded already. The null return also keeps
      // dlopen from finding a host file of the same name.
      if (LibraryAbsent(set->library.name) ||
          (!set->library.presentWith.empty() &&
           access((MachineRoot() + "/" + set->library.presentWith).c_str(), F_OK) != 0)) {
        t_loaderError = "absent on this machine";
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
      }
      // A second load gives the same handle with the count at 2, so it takes two FreeLibrary calls
      // to get back to 0.
      ++set->loads;
      return set;
    }
  }
  std::string file = name;
  if (windowsPath) {
    uint32_t error = ToHostPath(name, &file);
    if (error != ERROR_SUCCESS) {
      t_loaderError = "bad path";
      SetLastError(error);
      return nullptr;
    }
  }
  void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    // dlerror clears its message as it returns it, so it is called once and the result kept.
    const char* text = dlerror();
    t_loaderError = text ? text : "";
    SetLastError(ERROR_MOD_NOT_FOUND);
  }
  return library;
}

HANDLE LoadLibraryW(const char16_t* name) {
  std::string text;
  if (!Utf16ToUtf8Text(name, &text)) {
    t_loaderError = "bad name";
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return LoadLibrary(text);
}

void* GetProcAddress(HANDLE library, const char* name) {
  {
    Sets& s = TheSets();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (IsSetHandle(s, library)) {
      LoadedSet* set = LoadedOf(s, library);
      if (set && name && !EntryPointAbsent(set->library.name, name)) {
        for (const SystemExport& entry : set->library.exports)
          if (std::strcmp(entry.name, name) == 0) return entry.address;
      }
      t_loaderError = "no such entry point";
      // A set with no loads left gives the handle error, a loaded one without the name the
      // procedure error.
      SetLastError(set ? ERROR_PROC_NOT_FOUND : ERROR_INVALID_HANDLE);
      return nullptr;
    }
  }
  // Drops a message left by an earlier dl call, so that the text read below belongs to this
  // lookup.
  dlerror();
  void* address = library && name ? dlsym(library, name) : nullptr;
  if (!address) {
    const char* text = dlerror();
    t_loaderError = text ? text : "";
    SetLastError(ERROR_PROC_NOT_FOUND);
  }
  return address;
}

bool FreeLibrary(HANDLE library) {
  {
    Sets& s = TheSets();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (IsSetHandle(s, library)) {
      LoadedSet* set = LoadedOf(s, library);
      if (!set) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
      }
      --set->loads;
      return true;
    }
  }
  if (!library || dlclose(library) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  return true;
}

std::string LastLoaderError() { return t_loaderError; }

void AddSystemLibrary(const SystemLibrary& library) {
  Sets& s = TheSets();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (LoadedSet* set = FindSet(s, Key(library.name))) {
    // Replaced in place, so the handle value stays the same; a loaded set keeps its old data.
    if (set->loads == 0) set->library = library;
    return;
  }
  Put(s, library);
}

bool RemoveSystemLibrary(const std::string& name) {
  Sets& s = TheSets();
  std::lock_guard<std::mutex> lock(s.mutex);
  const std::string key = Key(name);
  for (auto it = s.sets.begin(); it != s.sets.end(); ++it) {
    if (it->key != key) continue;
    if (it->loads > 0) return false;
    s.sets.erase(it);
    return true;
  }
  // A name that is not registered counts as removed.
  return true;
}

uint32_t LibraryLoadCount(const std::string& name) {
  Sets& s = TheSets();
  std::lock_guard<std::mutex> lock(s.mutex);
  LoadedSet* set = FindSet(s, Key(name));
  return set ? set->loads : 0;
}

uint32_t SystemLibraryLoads() {
  Sets& s = TheSets();
  std::lock_guard<std::mutex> lock(s.mutex);
  uint32_t loads = 0;
  for (const LoadedSet& set : s.sets) loads += set.loads;
  return loads;
}

uint32_t FormatModuleMessage(HANDLE library, uint32_t code, std::u16string* text) {
  Sets& s = TheSets();
  std::lock_guard<std::mutex> lock(s.mutex);
  LoadedSet* set = LoadedOf(s, library);
  if (!set) return ERROR_INVALID_HANDLE;
  // A source wins over the stored table even when it returns nothing. It runs with the mutex held,
  // so it must not call back into functions here that take it.
  const std::map<uint32_t, std::u16string> messages =
      set->library.messageSource ? set->library.messageSource() : set->library.messages;
  if (messages.empty()) return ERROR_RESOURCE_TYPE_NOT_FOUND;
  auto found = messages.find(code);
  if (found == messages.end()) return ERROR_MR_MID_NOT_FOUND;
  *text = found->second;
  return ERROR_SUCCESS;
}

}  // namespace platform
