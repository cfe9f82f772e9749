/*
 * Turns paths of the machine being restored into places reachable in WinPE, and runs the WinPE
 * command-line tools. InitializePE prepares networking, switches the mode flag on and, in debug
 * runs, fills the restore map that AddWinpeRestoreMap writes and MapWinpeRestorePath searches.
 * While that map is empty, paths go to the boot volume instead. The restored hive and boot drive
 * are remembered strings whose getters raise while they are empty; setting the boot drive also
 * moves the trace file and may create a page file.
 */
#include "sup++/win/y_winpe_util.h"

#include <cctype>
#include <string>

#include "sup++/config/y_profile.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"
#include "sup++/trace/y_log_base.h"
#include "sup++/util/path_util.h"
#include "sup++/util/util_process.h"
#include "sup++/util/util_wrappers.h"
#include "sup++/win/class_trace.h"
#include "sup++/win/win_util.h"
#include "sup++/win/winpe_tool.h"
#include "sup++/win/y_vol_util.h"
#include "sup/core/brand.h"
#include "sup/core/global_objects.h"
#include "sup/core/status.h"
#include "sup/thread/thread.h"
#include "sup/winext/process_helpers.h"

namespace TQ {
namespace {

const char kFile[] = "sup++\\win\\YWinpeUtil";
const char kPrefix[] = "YWinpeUtil:";
const char kSep[] = "\\";
constexpr uint32_t kDriverLoadMs = 60000;
constexpr uint32_t kForever = 0xFFFFFFFF;

char Fold(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// The first place, without ASCII case, where key stands in text and ends at
// a path component's end (the key ends in "\", or the text goes on with "\"
// or ends there): C:\Data never matches inside C:\Database, nor the device
// of volume 1 inside that of volume 12.
size_t FindComponent(const std::string& text, const std::string& key) {
  if (key.empty() || key.size() > text.size()) return std::string::npos;
  const bool keyEndsComponent = key.back() == '\\';
  for (size_t at = 0; at + key.size() <= text.size(); ++at) {
    size_t i = 0;
    while (i < key.size() && Fold(text[at + i]) == Fold(key[i])) ++i;
    if (i != key.size()) continue;
    const size_t end = at + key.size();
    // With key C:\Data in C:\Database, end is 7 and text[7] is 'b', so the search goes on; in
    // C:\Data\a the character there is a separator and 0 is returned.
    if (keyEndsComponent || end == text.size() || text[end] == '\\') return at;
  }
  return std::string::npos;
}

bool StartsWithNoCase(const std::string& text, const char* prefix) {
  for (size_t i = 0; prefix[i]; ++i)
    if (i >= text.size() || Fold(text[i]) != Fold(prefix[i])) return false;
  return true;
}

std::string WithoutLongPathPrefixes(std::string path) {
  // The search resumes where the four characters were erased, so a prefix that moves up to that
  // place is removed too.
  for (size_t at = path.find("\\\\?\\"); at != std::string::npos; at = path.find("\\\\?\\", at))
    path.erase(at, 4);
  return path;
}

bool CommandLineHas(const char* option) {
  return YUtil::GlobalCheckCommandlineOption(YString(option));
}

}  // namespace

YWinpeUtil::YWinpeUtil() : YBase("YWinpeUtil", true) {}
YWinpeUtil::~YWinpeUtil() {}

void YWinpeUtil::InitializePE(bool setUpNetwork) {
  ClassTrace(WINPE, kPrefix, "Initializing windows pe networking");
  if (setUpNetwork)
    YUtil::ExecuteShellCommand(YString("wpeutil InitializeNetwork"), kForever, 0, nullptr);
  while (SvcIsProcessRunning("wpeutil.exe", 0)) {
    SvcPollingDispatch();
    ClassTrace(WINPE, kPrefix, "wpeutil.exe still running, waiting");
  }
  if (setUpNetwork)
    YUtil::ExecuteShellCommand(YString("wpeutil DisableFirewall"), kForever, 0, nullptr);
  // The mode goes on before the debug entries are added, so a mapping asked for while the profile
  // is read already takes effect, through the boot volume if the map is still empty.
  SetWinpeMode();
  if (!CommandLineHas("-drDebug")) return;
  YProfile profile;
  const YString debugPath =
      profile.GetString(YString("configuration"), YString("drDebugPath"), YString(""));
  if (!debugPath.empty()) {
    const YString volume = YVolUtil::GetUniqueVolumeNameForPath(debugPath);
    for (char letter = 'A'; letter <= 'Z'; ++letter)
      AddWinpeRestoreMap(YString(std::string(1, letter) + ":\\"), volume);
  } else {
    const YString systemDrive = YWinUtil::ExpandEnvironmentMacros(YString("%SYSTEMDRIVE%\\"));
    AddWinpeRestoreMap(systemDrive, YVolUtil::GetUniqueVolumeNameForPath(systemDrive));
  }
}

void YWinpeUtil::AddWinpeRestoreMap(const YString& source, const YString& mountPath) {
  ClassTrace(WINPE, kPrefix, "Adding path map " + source + " " + mountPath);
  const YString folder = YUtil::RemovePathSep(
      YWinUtil::RemoveVolumeFromPath(YUtil::AppendPathSep(source, YString(kSep))), YString(kSep));
  const YString value(YUtil::AppendPathSep(mountPath, YString(kSep)) + folder);
  // The value is built before the lock is taken, so the mutex covers just the insertion. The key
  // stays as the caller spelled it, and a trailing separator in it matters to FindComponent.
  YMutex::YLock lock = m_lock.Lock();
  m_restoreMap[source] = value;
}

YString YWinpeUtil::MapWinpeRestorePath(const YString& path) const {
  if (!m_winpeMode) return path;
  if (path.find("\\\\?\\Volume") != std::string::npos) return path;
  std::map<YString, YString> map;
  {
    // The copy lets the searches below, and the boot volume lookup that can re-enter this method,
    // run without holding the mutex.
    YMutex::YLock lock = m_lock.Lock();
    map = m_restoreMap;
  }
  if (map.empty()) {
    // Finding the boot volume may read the configuration, whose own open
    // comes back here: that one is taken as it is.
    static thread_local bool findingBootVolume = false;
    // A nested call on the same thread would otherwise look for the boot volume again without end.
    // The flag is per thread, so a lookup by another thread is not mistaken for a nested one.
    if (findingBootVolume) return path;
    findingBootVolume = true;
    YString bootVolume;
    try {
      bootVolume = YWinUtil::GetBootVolume();
    } catch (...) {
      findingBootVolume = false;
      throw;
    }
    findingBootVolume = false;
    // The path's own volume is dropped, so C:\x and D:\x both land at x on the boot volume.
    const YString result(
        YUtil::AppendPathSep(bootVolume, YString(kSep)) +
        YUtil::RemoveLeadingPathSep(YWinUtil::RemoveVolumeFromPath(path), YString(kSep)));
    ClassTrace(WINPE_MAP, kPrefix, "Initial case, mapping to " + result);
    return result;
  }
  std::string work = path;
  // A GLOBALROOT device path keeps its prefix, so a key written in that form can still match.
  // Other paths are searched without it: \\?\C:\a as C:\a.
  if (!StartsWithNoCase(work, "\\\\?\\GLOBALROOT\\Device\\HarddiskVolume"))
    work = WithoutLongPathPrefixes(work);

  // Descending order tries a key before every key that is a prefix of it.
  for (auto entry = map.rbegin(); entry != map.rend(); ++entry) {
    // With keys C:\Data and C:\, the path C:\Database\a fails the first, because 'b' follows it,
    // and takes the second, which itself ends in a separator. The match need not start the path;
    // text before it is kept.
    const size_t at = FindComponent(work, entry->first);
    if (at == std::string::npos) continue;
    work.replace(at, entry->first.size(), entry->second);
    ClassTrace(WINPE_MAP, kPrefix, "Mapped path " + entry->first + " to " + entry->second);
    return YString(std::move(work));
  }
  // A path that names the volume itself (C:) finds the key C:\ here.
  for (auto entry = map.rbegin(); entry != map.rend(); ++entry) {
    const YString key = YUtil::RemovePathSep(entry->first, YString(kSep));
    const size_t at = FindComponent(work, key);
    if (at == std::string::npos) continue;
    work.replace(at, key.size(), YUtil::RemovePathSep(entry->second, YString(kSep)));
    return YString(std::move(work));
  }
  ClassTrace(CRITICAL, kPrefix, "No mapping found for path " + path);
  return path;
}

YString YWinpeUtil::GetRestoredSystemHive() const {
  // An empty string stands for not set, so storing an empty path makes this raise as well.
  if (m_restoredSystemHive.empty()) {
    ClassTrace(CRITICAL, kPrefix, "Restored system hive path not set");
    YRaise(CRITICAL, SVC_BAD_ARGUMENT, YERROR_KIND_STATUS, __LINE__, kFile,
           "TQ::YWinpeUtil::GetRestoredSystemHive");
  }
  return m_restoredSystemHive;
}

void YWinpeUtil::SetRestoredBootDrive(const YString& drive) {
  ClassTrace(CRITICAL, kPrefix, "Set boot drive to " + drive);
  m_restoredBootDrive = drive;
  const YString root = YUtil::AppendPathSep(drive, YString(kSep));
  if (YLogBase* log = SvcGetGlobalLogger())
    log->Move(YString(root + SvcGetOEMDataEx()->traceFileName));
  EnablePagefile(YString(root + "drpagefile.sys"));
}

YString YWinpeUtil::GetRestoredBootDrive() const {
  if (m_restoredBootDrive.empty()) {
    ClassTrace(CRITICAL, kPrefix, "Restored boot drive string not set");
    YRaise(CRITICAL, SVC_BAD_ARGUMENT, YERROR_KIND_STATUS, __LINE__, kFile,
           "TQ::YWinpeUtil::GetRestoredBootDrive");
  }
  return m_restoredBootDrive;
}

void YWinpeUtil::EnablePagefile(const YString& path) {
  if (!CommandLineHas("-drPageFile")) return;
  ClassTrace(DR_TRACE, "DR", "Creating page file at path " + path);
  try {
    RunWinpeTool("%systemroot%\\system32\\wpeutil.exe",
                 {"CreatePageFile", "/path=" + path, "/size=512"}, kForever);
  } catch (const YError& error) {
    ClassTrace(CRITICAL, "CRITICAL", "Failed to create page file ", error);
    throw;
  }
}

void YWinpeUtil::LoadDriver(const YString& infFile) {
  try {
    RunWinpeTool("%systemroot%\\system32\\drvload.exe", {infFile}, kDriverLoadMs);
    ClassTrace(DR_TRACE, "DR", "Successfully loaded driver " + infFile);
  } catch (const YError& error) {
    ClassTrace(CRITICAL, "CRITICAL", "Failed to load driver " + infFile + " ", error);
    throw;
  }
}

void YWinpeUtil::CreateConsoleBox() {
  try {
    // Without a program to run, "start" opens a new command window, and the outer cmd.exe ends on
    // its own.
    YUtil::ExecuteShellCommand(YString("cmd.exe /c start"), 0, 0, nullptr);
  } catch (const YError&) {
  }
}

void YWinpeUtil::Reboot() {
  YUtil::ExecuteShellCommand(YString("%systemroot%\\system32\\wpeutil.exe reboot"), kForever, 0,
                             nullptr);
}

}  // namespace TQ
