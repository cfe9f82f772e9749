// The keys a restore of the system hive takes from the live system: the
// built-in entries of table A, then the strings of the live KeysNotToRestore
// values, each applied to the mounted restored hives.
#include "ods++/server/vam/core/vam_driver.h"
#include "ods++/server/vam/sysstate/y_registry_object.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_registry_multi_string.h"
#include "sup++/util/util_wrappers.h"
#include "sup++/win/class_trace.h"
#include "sup++/win/y_file_util.h"

namespace {

const char kSource[] = "ods++/server/vam/sysstate/y_registry_object_keys.cpp";
const char kPrefix[] = "YRegistryObject ";
const char kKeysNotToRestore[] =
    "SYSTEM\\CurrentControlSet\\Control\\BackupRestore\\KeysNotToRestore";

using Entry = YRegistryObject::KeyNotToRestore;

void KeyTrace(const std::string& text) { TQ::ClassTrace(CRITICAL, kPrefix, text); }

void TraceEntry(const std::string& what, const Entry& entry) {
  KeyTrace(what);
  KeyTrace("Entry: ");
  KeyTrace("Key path " + entry.keyPath);
  KeyTrace("Restore mode " + std::to_string(entry.kind));
  KeyTrace("Hive " + entry.hive);
}

// Registry names ignore case, so both sides are lowered before comparing: "Services\Foo" and
// "SERVICES\FOO" count as one.
bool SameText(const TQ::YString& a, const TQ::YString& b) {
  return TQ::YUtil::Lowerify(a) == TQ::YUtil::Lowerify(b);
}

// The key part of a path (a trailing backslash dropped), as keys are
// opened.
TQ::YString KeyPart(TQ::YString path) {
  while (!path.empty() && path.back() == '\\') path.pop_back();
  return path;
}

// An empty path leaves "SYSTEM\", which KeyPart cuts to "SYSTEM", so a value directly under the
// hive root resolves too.
TQ::YString LiveKey(const Entry& entry, const TQ::YString& path) {
  return KeyPart(entry.hive + "\\" + path);
}

// The same path inside the mounted copy: hive SYSTEM with "Control\Foo\" gives
// "reg_restore_SYSTEM\Control\Foo". Mounts sit under HKEY_LOCAL_MACHINE, so callers open this
// there whatever the entry's rootKey is.
TQ::YString RestoredKey(const Entry& entry, const TQ::YString& path) {
  return KeyPart(YRegistryObject::GetMountName(entry.hive) + "\\" + path);
}

}  // namespace

// Collects the full list before changing anything, then applies the entries in list order. The
// hives must be mounted already, and CurrentControlSet paths rely on the link RestoreSystemHive
// makes first. KeepLiveKey and KeepLiveValue log a live key they cannot open and return; an error
// that leaves a handler ends the loop and reaches the caller.
void YRegistryObject::ProcessKeysNotToRestore(YRegistryObjectContext& context) {
  try {
    KeysNotToRestore entries;
    ReadKeysNotToRestore(context, entries);
    for (const KeyNotToRestore& entry : entries) {
      TraceEntry("Processing entry ", entry);
      switch (entry.kind) {
        case KeyNotToRestore::KIND_WILDCARD:
          AddNewChildKeys(context, entry);
          break;
        case KeyNotToRestore::KIND_KEY:
          KeepLiveKey(context, entry);
          break;
        case KeyNotToRestore::KIND_VALUE:
          KeepLiveValue(context, entry);
          break;
        default:
          break;
      }
    }
  } catch (const TQ::YError& error) {
    TQ::ClassTrace(CRITICAL, kPrefix, "Failed to process keys not to restore ", error);
    throw;
  }
}

// Table entries go in first, so when a live string repeats one of them, the live one is the copy
// AddKeyEntry drops. An error from ParseKey stops the whole read.
void YRegistryObject::ReadKeysNotToRestore(YRegistryObjectContext& context,
                                           KeysNotToRestore& entries) {
  for (const KeyNotToRestore& entry : SysStateTables().keysNotToRestore)
    AddKeyEntry(context, entries, entry);
  TQ::YRegistry key;
  key.Open(HKEY_LOCAL_MACHINE, kKeysNotToRestore, 0, platform::KEY_ALL_ACCESS);
  while (key.EnumValue()) {
    const TQ::YHeapPtr<unsigned char>& data = key.GetValueBuffer();
    TQ::YRegistryMultiString list;
    list.SetRawValue(data.Size(), static_cast<const unsigned char*>(data.GetBlock()));
    // Null starts the walk, the previous item continues it, and a null result ends it.
    for (const char16_t* item = list.GetNextEntry(nullptr); item; item = list.GetNextEntry(item)) {
      KeyNotToRestore entry;
      ParseKey(context, TQ::YString(item), entry);
      AddKeyEntry(context, entries, entry);
    }
  }
}

// Strips root and hive from the left, then reads the kind from the last character.
// "HKEY_LOCAL_MACHINE\SYSTEM\Control\Foo\*" gives hive SYSTEM, path "Control\Foo\" and
// KIND_WILDCARD; ending in "Foo\" it is KIND_KEY, ending in "Foo" KIND_VALUE.
void YRegistryObject::ParseKey(YRegistryObjectContext&, const TQ::YString& text,
                               KeyNotToRestore& entry) {
  static const struct {
    const char* prefix;
    HKEY root;
  } kRoots[] = {{"HKEY_LOCAL_MACHINE\\", HKEY_LOCAL_MACHINE},
                {"HKEY_CURRENT_USER\\", HKEY_CURRENT_USER},
                {"HKEY_CLASSES_ROOT\\", HKEY_CLASSES_ROOT},
                {"HKEY_USERS\\", HKEY_USERS},
                {"HKEY_CURRENT_CONFIG\\", HKEY_CURRENT_CONFIG}};
  static const char* const kHives[] = {"SYSTEM",   "SOFTWARE", "COMPONENTS",
                                       "SECURITY", "SAM",      "HARDWARE"};
  entry.rootKey = HKEY_LOCAL_MACHINE;
  entry.keyPath = text;
  for (const auto& root : kRoots)
    if (text.StartsWith(root.prefix, false)) {
      entry.rootKey = root.root;
      entry.keyPath = text.substr(std::char_traits<char>::length(root.prefix));
      break;
    }
  // Stays in force when no hive name leads the path, so "CurrentControlSet\Control\Foo" is taken
  // as relative to SYSTEM.
  entry.hive = "SYSTEM";
  if (!entry.keyPath.empty())
    for (const char* hive : kHives)
      if (entry.keyPath.StartsWith(hive, false)) {
        entry.hive = hive;
        // The first "<hive>\" anywhere: "SAMPLE\Key" keeps its path.
        entry.keyPath.Replace((TQ::YString(hive) + "\\").c_str(), "", 0, 1, false);
        break;
      }
  // The back() calls below need at least one character; "SYSTEM\" alone ends up empty here and is
  // refused.
  if (entry.keyPath.empty())
    TQ::YRaiseInfo(CRITICAL, 36, TQ::YERROR_KIND_STATUS, __LINE__, kSource, "TQ::YString::Last",
                   ("No key path in " + text).c_str(), VamDriver());
  if (entry.keyPath.back() == '*') {
    entry.kind = KeyNotToRestore::KIND_WILDCARD;
    entry.keyPath.TrimRight('*');
  } else if (entry.keyPath.back() == '\\') {
    entry.kind = KeyNotToRestore::KIND_KEY;
  } else {
    entry.kind = KeyNotToRestore::KIND_VALUE;
  }
  KeyTrace("Parsed key " + text + " as " + TQ::YRegistry::StringFromHKEY(entry.rootKey) + "\\" +
           entry.keyPath);
}

// Linear search that compares root, path, kind and hive together. "Foo\" as a key and "Foo" as a
// value differ, so both are kept.
void YRegistryObject::AddKeyEntry(YRegistryObjectContext&, KeysNotToRestore& entries,
                                  const KeyNotToRestore& entry) {
  for (const KeyNotToRestore& listed : entries)
    if (listed.rootKey == entry.rootKey && SameText(listed.keyPath, entry.keyPath) &&
        listed.kind == entry.kind && SameText(listed.hive, entry.hive)) {
      TraceEntry("Not re-adding duplicate entry ", entry);
      return;
    }
  TraceEntry("Adding entry ", entry);
  entries.push_back(entry);
}

// Copies from the live key into the restored one without deleting it first, unlike KeepLiveKey.
// Both keys are opened, not created, so both have to exist or the error goes to the caller.
void YRegistryObject::AddNewChildKeys(YRegistryObjectContext&, const KeyNotToRestore& entry) {
  KeyTrace("Adding new child keys");
  TQ::YRegistry live;
  live.Open(entry.rootKey, LiveKey(entry, entry.keyPath), 0, platform::KEY_ALL_ACCESS);
  TQ::YRegistry restored;
  restored.Open(HKEY_LOCAL_MACHINE, RestoredKey(entry, entry.keyPath), 0, platform::KEY_ALL_ACCESS);
  restored.CopyTree(live, false);
}

// Replaces the restored key with the live one by way of a file: save the live key, delete the
// restored key, create it again and load the file into it. When the live key cannot be opened, the
// restored key is left as the backup had it.
void YRegistryObject::KeepLiveKey(YRegistryObjectContext& context, const KeyNotToRestore& entry) {
  const TQ::YString key = KeyPart(entry.keyPath);
  const TQ::YString leaf =
      TQ::YString(key.substr(key.rfind('\\') == std::string::npos ? 0 : key.rfind('\\') + 1));
  TQ::YRegistry live;
  try {
    live.Open(entry.rootKey, LiveKey(entry, key), 0, platform::KEY_ALL_ACCESS);
  } catch (const TQ::YError& error) {
    TQ::ClassTrace(CRITICAL, kPrefix, "Failed to process excluded key " + entry.keyPath + " ",
                   error);
    return;
  }
  // Not the leaf's bare name: a leaf named like a hive would write over the
  // restored hive file mounted from the same folder.
  const TQ::YString saved = context.m_hiveRestoreRoot + "\\live_" + leaf;
  // Saved before the restored key is deleted, so a failed save leaves the backup's key in place.
  live.SaveKey(saved);
  live.Close();
  TQ::YRegistry mount;
  mount.Create(HKEY_LOCAL_MACHINE, GetMountName(entry.hive), 0, platform::KEY_ALL_ACCESS);
  mount.DeleteKey(key);
  mount.Close();
  TQ::YRegistry restored;
  restored.Create(HKEY_LOCAL_MACHINE, RestoredKey(entry, key), 0, platform::KEY_ALL_ACCESS);
  restored.RestoreKey(saved);
  restored.Close();
  // Two entries with the same leaf under different parents use the same file name, so the file is
  // removed after each.
  try {
    TQ::YFileUtil::DeleteFileW(saved);
  } catch (const TQ::YError&) {
    // Goes with the folder at the next start.
  }
}

// Carries one value over from the live system, including its absence: when the live value cannot
// be read, the restored one is deleted. Path "Control\Foo\Bar" splits into key "Control\Foo" and
// value "Bar"; without a backslash the value sits at the hive root.
void YRegistryObject::KeepLiveValue(YRegistryObjectContext&, const KeyNotToRestore& entry) {
  const size_t split = entry.keyPath.rfind('\\');
  const TQ::YString keyPart =
      split == std::string::npos ? TQ::YString() : TQ::YString(entry.keyPath.substr(0, split));
  const TQ::YString name =
      split == std::string::npos ? entry.keyPath : TQ::YString(entry.keyPath.substr(split + 1));
  TQ::YRegistry live;
  try {
    live.Open(entry.rootKey, LiveKey(entry, keyPart), 0, platform::KEY_ALL_ACCESS);
    live.LoadKeyData(name);
  } catch (const TQ::YError& error) {
    TQ::ClassTrace(CRITICAL, kPrefix, "Failed to process excluded value " + entry.keyPath + " ",
                   error);
    TQ::YRegistry restored;
    try {
      restored.Open(HKEY_LOCAL_MACHINE, RestoredKey(entry, keyPart), 0, platform::KEY_ALL_ACCESS);
    } catch (const TQ::YError&) {
      return;
    }
    try {
      restored.DeleteValue(name);
    } catch (const TQ::YError&) {
      // The restored hive has none either.
    }
    return;
  }
  TQ::YRegistry restored;
  // Create rather than Open, since the backup may lack the key that holds the live value.
  restored.Create(HKEY_LOCAL_MACHINE, RestoredKey(entry, keyPart), 0, platform::KEY_ALL_ACCESS);
  const TQ::YHeapPtr<unsigned char>& data = live.GetValueBuffer();
  restored.SetValue(name, live.GetValueType(), data.GetBlock(), data.Size());
}
