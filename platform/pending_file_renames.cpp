/*
 * Queues moves and deletions in a registry value and carries them out at boot. MoveFileEx either
 * acts on the file system at once or appends a source and a target string to the list.
 * CarryOutPendingFileRenames later reads that value and its numbered continuations, works through
 * the pairs in order and deletes each value. Strings must be added and consumed two at a time, and
 * empty ones must survive the round trip, because an empty target means deletion.
 */
#include "platform/pending_file_renames.h"

#include <vector>

#include "platform/file_system.h"
#include "platform/registry.h"
#include "platform/types.h"
#include "platform/utf16_text.h"

namespace platform {
namespace {

const char16_t kSessionManager[] = u"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
const std::u16string kValueName = u"PendingFileRenameOperations";

std::u16string Wide(const std::string& text) { return Utf8ToUtf16Text(text); }

std::string Narrow(const std::u16string& text) {
  std::string out;
  Utf16ToUtf8Text(text.data(), text.size(), &out);
  return out;
}

// Value number v: the base name, then base + (v + 1).
std::u16string ValueName(uint32_t v) {
  return v == 0 ? kValueName : kValueName + Wide(std::to_string(v + 1));
}

// "\??\" form of a Windows path ("\\?\" becomes "\??\").
std::u16string NativeForm(const std::string& path) {
  if (path.compare(0, 4, "\\\\?\\") == 0) return u"\\??\\" + Wide(path.substr(4));
  return u"\\??\\" + Wide(path);
}

// The strings of a REG_MULTI_SZ value, empty ones kept; false when missing.
bool ReadStrings(HKEY key, const std::u16string& name, std::vector<std::u16string>* strings) {
  uint32_t type = 0, size = 0;
  if (RegQueryValueEx(key, name.c_str(), &type, nullptr, &size) != ERROR_SUCCESS) return false;
  // The two spare bytes keep the buffer from being empty when the value holds no data.
  std::vector<uint8_t> data(size + 2);
  if (RegQueryValueEx(key, name.c_str(), &type, data.data(), &size) != ERROR_SUCCESS) return false;
  std::u16string all(reinterpret_cast<const char16_t*>(data.data()), size / 2);
  // The list ends with two NULs; strings in between may be empty.
  if (all.size() >= 2 && all[all.size() - 1] == 0 && all[all.size() - 2] == 0) all.pop_back();
  strings->clear();
  size_t start = 0;
  // Each NUL closes one string. The deletion of a is stored as a and three NULs; with the last NUL
  // dropped above, this yields a and an empty string, so the pair stays whole.
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i] != 0) continue;
    strings->push_back(all.substr(start, i - start));
    start = i + 1;
  }
  return true;
}

uint32_t WriteStrings(HKEY key, const std::u16string& name,
                      const std::vector<std::u16string>& strings) {
  std::u16string all;
  for (const std::u16string& s : strings) all += s + u'\0';
  all += u'\0';
  return RegSetValueEx(key, name.c_str(), REG_MULTI_SZ,
                       reinterpret_cast<const uint8_t*>(all.data()), uint32_t(all.size() * 2));
}

// A stored name as a path the file system takes.
std::string PathOf(std::u16string native) {
  if (native.compare(0, 4, u"\\??\\") == 0) native = u"\\\\?\\" + native.substr(4);
  return Narrow(native);
}

void CarryOut(const std::u16string& source, std::u16string target) {
  const std::string from = PathOf(source);
  FileSystem* files = Files();
  if (target.empty()) {
    uint32_t attributes = 0;
    if (files->GetAttributes(from, &attributes) != ERROR_SUCCESS) return;
    // A read-only attribute could block the deletion, so the attributes are cleared first; the
    // saved copy still tells a directory from a file.
    files->SetAttributes(from, 0);
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
      files->RemoveDirectory(from);
    else
      files->DeleteFile(from);
    return;
  }
  const bool replace = target[0] == u'!';
  if (replace) target.erase(0, 1);
  const std::string to = PathOf(target);
  // Without the exclamation mark an existing target stays as it is. Errors are dropped so that one
  // failed pair does not stop those after it.
  if (files->MoveFile(from, to) == ERROR_ALREADY_EXISTS && replace) files->ReplaceFile(from, to);
}

}  // namespace

uint32_t MoveFileEx(const std::string& existing, const char* newPath, uint32_t flags) {
  if (!(flags & MOVEFILE_DELAY_UNTIL_REBOOT)) {
    if (!newPath) return ERROR_INVALID_PARAMETER;
    const uint32_t error = Files()->MoveFile(existing, newPath);
    if (error == ERROR_ALREADY_EXISTS && (flags & MOVEFILE_REPLACE_EXISTING))
      return Files()->ReplaceFile(existing, newPath);
    return error;
  }
  if (existing.empty()) return ERROR_INVALID_PARAMETER;
  HKEY key = nullptr;
  uint32_t error =
      RegCreateKeyEx(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_ALL_ACCESS, &key, nullptr);
  if (error != ERROR_SUCCESS) return error;
  std::vector<std::u16string> strings;
  // A missing value leaves the list empty, and this request then starts a new one.
  ReadStrings(key, kValueName, &strings);
  strings.push_back(NativeForm(existing));
  if (!newPath)
    strings.push_back(u"");
  else
    strings.push_back((flags & MOVEFILE_REPLACE_EXISTING ? u"!" : u"") + NativeForm(newPath));
  error = WriteStrings(key, kValueName, strings);
  RegCloseKey(key);
  return error;
}

void CarryOutPendingFileRenames() {
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
    return;
  for (uint32_t v = 0;; ++v) {
    std::vector<std::u16string> strings;
    if (!ReadStrings(key, ValueName(v), &strings)) break;
    // A last string without a partner is ignored.
    for (size_t i = 0; i + 1 < strings.size(); i += 2)
      if (!strings[i].empty()) CarryOut(strings[i], strings[i + 1]);
    // The value goes once its pairs were tried, whether or not they succeeded, so no pair is
    // repeated at the next boot.
    RegDeleteValue(key, ValueName(v).c_str());
  }
  RegFlushKey(key);
  RegCloseKey(key);
}

}  // namespace platform
