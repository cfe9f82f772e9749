/*
 * Queues pairs of paths in memory and, on commit, appends them in Windows' native form to numbered
 * multi-string registry values that hold sources and targets alternately. The += operators fill
 * m_pending, CommitInternal empties it into the registry and keeps each value it touches in
 * m_savedValues, and Rollback writes those back by the same index. Two locks are in play: the
 * process-wide one is taken first, around whole commits, and m_mutex inside it guards this
 * object's queue. RemovePath works on the registry alone, decoding each value, filtering its pairs
 * and writing the rest back.
 */
#include "sup++/win/y_pending_rename.h"

#include <optional>

#include "platform/registry.h"
#include "sup++/core/y_error.h"
#include "sup++/util/path_util.h"
#include "sup++/win/y_file_util.h"
#include "sup++/win/y_file_util_internal.h"
#include "sup++/win/y_registry.h"
#include "sup++/win/y_win_global.h"
#include "sup/core/global_objects.h"

namespace TQ {
namespace {

const YString kSessionManager("SYSTEM\\CurrentControlSet\\Control\\Session Manager");
const YString kValueName("PendingFileRenameOperations");
const uint32_t kKeyAllAccess = 0xF003F;
const uint32_t kBufferBytes = 1024 * 1024;  // "Multi string buffer"
const uint32_t kMissing = 2;

// The pending-rename mutex of the process-global object, when there is one.
std::optional<YMutex::YLock> LockCommits() {
  // The lock lasts as long as the returned optional, so callers keep it in a named variable to the
  // end of their scope. Without a process-global object it is empty and nothing is serialised.
  std::optional<YMutex::YLock> lock;
  if (YGlobal* global = SvcGetGlobal()) lock.emplace(global->GetPendingRenameMutex().Lock());
  return lock;
}

// Numbering starts with the bare name and goes on at 2: v = 0 gives "PendingFileRenameOperations",
// v = 1 gives "PendingFileRenameOperations2".
YString ValueName(uint32_t v) {
  if (v == 0) return kValueName;
  YString name;
  name.Format("%s%lu", kValueName.c_str(), v + 1);
  return name;
}

// Windows' native form: "\\?\Volume" becomes "\??\Volume", anything else
// gets "\??\" in front.
YString NativeForm(const YString& path, const char* prefix) {
  const size_t volume = path.find("\\\\?\\Volume");
  if (volume != std::string::npos)
    return YString(path.substr(0, volume) + prefix + "\\??\\" + path.substr(volume + 4));
  return YString(std::string(prefix) + "\\??\\" + path.c_str());
}

// A stored name as the caller's path: without "!" and "\??\" ("\??\Volume"
// as "\\?\Volume").
YString PlainForm(const std::string& stored) {
  std::string text = stored;
  if (!text.empty() && text[0] == '!') text.erase(0, 1);
  if (text.compare(0, 4, "\\??\\") == 0)
    text = text.compare(4, 6, "Volume") == 0 ? "\\\\?\\" + text.substr(4) : text.substr(4);
  return YString(std::move(text));
}

// The strings of a multi-string value, empty ones kept.
std::vector<YString> Strings(const YRegistryMultiString& value) {
  const char16_t* units = reinterpret_cast<const char16_t*>(value.GetRawValuePointer());
  size_t count = value.GetRawValueLength() / 2;
  if (count && units[count - 1] == 0) --count;  // the closing NUL
  std::vector<YString> strings;
  size_t start = 0;
  for (size_t i = 0; i < count; ++i) {
    // Each NUL ends one string, so two in a row yield an empty one. A lone deletion of "a" is
    // stored as a, NUL, NUL, NUL; without the closing NUL this gives "a" and "". Dropping the
    // empty string would shift every later source and target by one.
    if (units[i] != 0) continue;
    strings.push_back(YFileUtil::FromUtf16(units + start, i - start));
    start = i + 1;
  }
  return strings;
}

// Size of one stored string in bytes, terminator included: "ab" takes 6, an empty target 2.
uint32_t Bytes(const YString& text) { return uint32_t(2 * (YFileUtil::ToUtf16(text).size() + 1)); }

}  // namespace

YPendingRename::YPendingRename() : YBase("YPendingRename", true), m_committedCount(0) {}

YPendingRename::~YPendingRename() {}

YPendingRename& YPendingRename::operator+=(const std::pair<YString, YString>& sourceAndTarget) {
  YMutex::YLock lock = m_mutex.Lock();
  m_pending.push_back(sourceAndTarget);
  return *this;
}

YPendingRename& YPendingRename::operator+=(const YString& path) {
  return *this += std::make_pair(path, YString());
}

// The inner += locks m_mutex again while it is held here, so the mutex must admit its owning
// thread a second time. Holding it throughout keeps the paths together in the queue.
YPendingRename& YPendingRename::operator+=(const std::vector<YString>& paths) {
  YMutex::YLock lock = m_mutex.Lock();
  for (const YString& path : paths) *this += path;
  return *this;
}

YPendingRename& YPendingRename::operator+=(const YPendingRename& other) {
  // Inserting a vector's own range into itself is undefined, hence the early return. Only this
  // object's mutex is taken, so other must not change during the call.
  if (&other == this) return *this;
  YMutex::YLock lock = m_mutex.Lock();
  m_pending.insert(m_pending.end(), other.m_pending.begin(), other.m_pending.end());
  return *this;
}

uint32_t YPendingRename::GetPendingRenameCount() {
  YMutex::YLock lock = m_mutex.Lock();
  return uint32_t(m_pending.size());
}

// Takes no lock itself. CommitInternal calls it with m_mutex held; another caller must see that
// m_pending does not change meanwhile.
void YPendingRename::PreProcessPendingRenameEntries() {
  for (const auto& pair : m_pending) {
    if (!pair.second.empty()) continue;
    try {
      YFileUtil::SetAttributes(pair.first, 0);
    } catch (const YError&) {
      // Read-only or not, the boot tries the delete.
    }
  }
}

void YPendingRename::Commit() { Commit(kSessionManager); }

// The process-wide lock spans the read, the append and a possible rollback, so another commit in
// this process cannot slip between them. Rollback takes the same lock again on this thread.
void YPendingRename::Commit(const YString& key) {
  std::optional<YMutex::YLock> commits = LockCommits();
  try {
    CommitInternal(key);
    YRegistry manager;
    manager.Open(HKEY_LOCAL_MACHINE, kSessionManager, 0, kKeyAllAccess);
    manager.SetValueDWORD(YString("AllowProtectedRenames"), 1);
    manager.Close();
  } catch (const YError&) {
    Rollback();
    throw;
  }
}

void YPendingRename::CommitInternal(const YString& key) {
  YMutex::YLock lock = m_mutex.Lock();
  if (m_pending.empty()) return;
  PreProcessPendingRenameEntries();
  m_savedValues.clear();
  YRegistryMultiString buffer;
  YRegistry registry;
  bool open = false;
  uint32_t v = 0;
  for (size_t i = 0; i < m_pending.size();) {
    if (!open) {
      registry.Open(HKEY_LOCAL_MACHINE, key, 0, kKeyAllAccess);
      open = true;
      // Index v in m_savedValues must match ValueName(v), because Rollback pairs them by position.
      // The old content is saved before anything is written.
      m_savedValues.resize(v + 1);
      buffer.Clear();
      try {
        registry.GetValueMultiString(ValueName(v), m_savedValues[v]);
        buffer = m_savedValues[v];
      } catch (const YError& error) {
        // A value that does not exist yet just means starting with an empty buffer; other errors
        // end the commit.
        if (error.GetOriginalCcode() != kMissing) throw;
      }
    }
    const YString source = NativeForm(m_pending[i].first, "");
    const YString target =
        m_pending[i].second.empty() ? YString() : NativeForm(m_pending[i].second, "!");
    // A pair never splits across two values.
    if (buffer.GetRawValueLength() + Bytes(source) + Bytes(target) > kBufferBytes &&
        buffer.GetRawValueLength() > 2) {
      registry.SetValueMultiString(ValueName(v), buffer);
      registry.Close();
      open = false;
      ++v;
      continue;
    }
    buffer += source;
    buffer += target;
    ++i;
  }
  registry.SetValueMultiString(ValueName(v), buffer);
  registry.Close();
  m_committedCount = uint32_t(m_pending.size());
  // Cleared only after the last write, so a failure in the loop leaves the pairs queued.
  m_pending.clear();
}

void YPendingRename::Rollback() {
  std::optional<YMutex::YLock> commits = LockCommits();
  for (uint32_t v = 0; v < m_savedValues.size(); ++v) {
    try {
      YRegistry registry;
      registry.Open(HKEY_LOCAL_MACHINE, kSessionManager, 0, kKeyAllAccess);
      registry.SetValueMultiString(ValueName(v), m_savedValues[v]);
      registry.Close();
    } catch (const YError&) {
      // The other values are still put back.
    }
  }
}

void YPendingRename::RemovePath(const YString& path) {
  // Unlocked, a concurrent commit's pairs would be written over.
  std::optional<YMutex::YLock> commits = LockCommits();
  YRegistry registry;
  registry.Open(HKEY_LOCAL_MACHINE, kSessionManager, 0, kKeyAllAccess);
  for (uint32_t v = 0;; ++v) {
    YRegistryMultiString value;
    try {
      registry.GetValueMultiString(ValueName(v), value);
    } catch (const YError& error) {
      // The first missing number ends the walk: with values for v = 0 and 1, the read for v = 2
      // returns here. Values beyond a gap in the numbering are not reached.
      if (error.GetOriginalCcode() == kMissing) return;
      throw;
    }
    try {
      registry.SetValueMultiString(ValueName(v), WithoutPath(value, path));
    } catch (const YError&) {
      // This value stays as it was; the next one is still looked at.
    }
  }
}

YRegistryMultiString YPendingRename::WithoutPath(const YRegistryMultiString& value,
                                                 const YString& path) {
  const std::vector<YString> strings = Strings(value);
  YRegistryMultiString kept;
  for (size_t i = 0; i + 1 < strings.size(); i += 2) {
    const YString& source = strings[i];
    const YString& target = strings[i + 1];
    if (source.empty()) continue;
    if (YUtil::IsPathWithinPath(PlainForm(source), path)) continue;
    if (!target.empty() && YUtil::IsPathWithinPath(PlainForm(target), path)) continue;
    kept += source;
    kept += target;
  }
  return kept;
}

}  // namespace TQ
