/*
 * Answers where a hive belongs and which files are hives, from a fixed table of machine hives and
 * the registry's profile list. Names are lower-cased before they meet the table, for a direct
 * look-up as well as for the paths of a header. LoadUserHives and ProfileHivePaths both walk the
 * profile list and let GetUserHiveForSid resolve the current subkey; the first keeps hive files
 * that exist, the second returns the paths a restore may write. CreateHiveRestoreRoot sets up the
 * folder for restored hives.
 */
#include "ods++/server/vam/sysstate/y_registry_object_context.h"

#include "ods++/server/vam/core/vam_driver.h"
#include "ods++/server/vam/sysstate/private_folder.h"
#include "sup++/core/y_error.h"
#include "sup++/util/path_util.h"
#include "sup++/util/util_wrappers.h"
#include "sup++/win/class_trace.h"
#include "sup++/win/win_guid_util.h"
#include "sup++/win/win_util.h"
#include "sup++/win/y_file_util.h"

namespace {

const char kSource[] = "ods++/server/vam/sysstate/y_registry_object_context.cpp";
const char kProfileList[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
const char kPrefix[] = "YRegistryObjectContext ";
constexpr uint32_t kStatusNoPaths = 4055;

// The names must stay in lower case, since look-ups convert the file name and then compare
// exactly. The key can differ from the file name: "default" is loaded as HKEY_USERS\.DEFAULT.
std::map<TQ::YString, YRegistryObjectContext::HiveKey> HiveTable() {
  return {
      {"software", {HKEY_LOCAL_MACHINE, "SOFTWARE"}},
      {"components", {HKEY_LOCAL_MACHINE, "COMPONENTS"}},
      {"default", {HKEY_USERS, ".DEFAULT"}},
      {"system", {HKEY_LOCAL_MACHINE, "SYSTEM"}},
      {"sam", {HKEY_LOCAL_MACHINE, "SAM"}},
      {"security", {HKEY_LOCAL_MACHINE, "SECURITY"}},
  };
}

}  // namespace

YRegistryObjectContext::YRegistryObjectContext(const std::shared_ptr<YObject>& object,
                                               YJobContextBase* job)
    : YVssObjectContext(object, job), m_hiveTable(HiveTable()) {}

YRegistryObjectContext::~YRegistryObjectContext() {}

YRegistryObjectContext::HiveKey YRegistryObjectContext::GetHiveRestorePath(
    const TQ::YString& hiveFileName) const {
  // For example, "SYSTEM" is looked up as "system" and gives HKEY_LOCAL_MACHINE with "SYSTEM".
  const auto found = m_hiveTable.find(TQ::YUtil::Lowerify(hiveFileName));
  if (found == m_hiveTable.end())
    TQ::YRaiseInfo(CRITICAL, 64, TQ::YERROR_KIND_STATUS, __LINE__, kSource,
                   "YRegistryObjectContext::GetHiveRestorePath",
                   ("No hive file " + hiveFileName).c_str(), VamDriver());
  return found->second;
}

template <typename Test>
bool YRegistryObjectContext::AnyPathFileName(const YVamHeader& header, const char* function,
                                             Test test) const {
  // The count is the server's word: a path past the list's end reads
  // empty, and the walk stops there.
  const uint32_t count = header.GetFilePathCount();
  uint32_t read = 0;
  for (; read < count; ++read) {
    const std::string path = header.GetFilePath(read);
    if (path.empty()) break;
    // The path is cut at the first '*' before the file name is taken, so a backslash behind the
    // '*' cannot shift it: "C:\config\SAM*x\y" is tested as "sam". Without a '*' the whole path is
    // used.
    const TQ::YString name =
        TQ::YUtil::GetFileFromPath(TQ::YString(path.substr(0, path.find('*'))), "\\");
    if (test(TQ::YUtil::Lowerify(name))) return true;
  }
  // Still 0 both when the count is 0 and when the first path is empty; either way the header has
  // no usable path, which is an error and not a plain "no".
  if (read == 0)
    TQ::YRaise(CRITICAL, kStatusNoPaths, TQ::YERROR_KIND_STATUS, __LINE__, kSource, function,
               VamDriver());
  return false;
}

bool YRegistryObjectContext::IsHive(const YVamHeader& header) const {
  return AnyPathFileName(header, "YRegistryObjectContext::IsHive",
                         [this](const TQ::YString& name) { return m_hiveTable.count(name) != 0; });
}

bool YRegistryObjectContext::IsHiveSystem(const YVamHeader& header) const {
  return AnyPathFileName(header, "YRegistryObjectContext::IsHiveSystem",
                         [](const TQ::YString& name) { return name == "system"; });
}

void YRegistryObjectContext::LoadUserHives() {
  if (!m_userHives.empty()) return;
  m_registry.Open(HKEY_LOCAL_MACHINE, kProfileList, 0, platform::KEY_ALL_ACCESS);
  // Starts again at the first subkey, because m_registry is a member and may have been enumerated
  // before.
  m_registry.ResetEnum();
  while (m_registry.EnumKey()) {
    TQ::YString folder, file;
    GetUserHiveForSid(m_registry, folder, file);
    // An empty folder means the subkey was passed over or unreadable, an empty file name that the
    // folder holds no hive now.
    if (folder.empty() || file.empty()) continue;
    m_userHives.push_back(TQ::YWinUtil::ExpandEnvironmentMacros(folder + "\\" + file));
  }
}

std::vector<TQ::YString> YRegistryObjectContext::ProfileHivePaths() {
  std::vector<TQ::YString> paths;
  // A key of its own, opened for reading, leaves the enumeration state of m_registry alone.
  TQ::YRegistry list;
  list.Open(HKEY_LOCAL_MACHINE, kProfileList, 0, platform::KEY_READ);
  while (list.EnumKey()) {
    TQ::YString folder, file;
    GetUserHiveForSid(list, folder, file);
    // The file name found is ignored on purpose of the result: a folder without a hive now still
    // gets both paths.
    if (folder.empty()) continue;
    for (const char* name : {"NTUSER.MAN", "NTUSER.DAT"})
      paths.push_back(TQ::YWinUtil::ExpandEnvironmentMacros(folder + "\\" + name));
  }
  return paths;
}

void YRegistryObjectContext::GetUserHiveForSid(TQ::YRegistry& profileList,
                                               TQ::YString& profileFolder,
                                               TQ::YString& hiveFileName) {
  profileFolder.clear();
  hiveFileName.clear();
  const TQ::YString sid = profileList.GetCurrentSubkeyName();
  // The list is enumerated by subkey name, and a ".default" entry is passed over with both results
  // empty.
  if (TQ::YUtil::Lowerify(sid) == ".default") return;
  const TQ::YString keyPath = TQ::YString(kProfileList) + "\\" + sid;
  TQ::YRegistry key;
  if (!key.DoesKeyExist(HKEY_LOCAL_MACHINE, kProfileList, sid)) {
    TQ::ClassTrace(VAM_REG, kPrefix, "User hive doesn't exist for sid " + sid);
    return;
  }
  TQ::YString imagePath;
  try {
    key.Open(HKEY_LOCAL_MACHINE, keyPath, 0, platform::KEY_ALL_ACCESS);
    imagePath = key.GetValueString("ProfileImagePath");
    key.Close();
  } catch (const TQ::YError& error) {
    // One unreadable profile is traced and yields empty results, so the caller's walk goes on with
    // the next subkey.
    TQ::ClassTrace(VAM_REG, kPrefix, "Failed to open user sid hive " + keyPath + " ", error);
    return;
  }
  // Set only once the image path was read. If neither file exists below, the folder stays set
  // while hiveFileName stays empty, a state the two callers treat differently.
  profileFolder = TQ::YWinUtil::ExpandEnvironmentMacros(imagePath);
  // Tested first, so the mandatory profile's file wins over "NTUSER.DAT" when both exist.
  if (TQ::YFileUtil::DoesFileExist(profileFolder + "\\ntuser.man"))
    hiveFileName = "NTUSER.MAN";
  else if (TQ::YFileUtil::DoesFileExist(profileFolder + "\\ntuser.dat"))
    hiveFileName = "NTUSER.DAT";
  TQ::ClassTrace(VAM_REG, kPrefix,
                 "Mapped user sid to hive " + sid + " >> " + profileFolder + "\\" + hiveFileName);
}

void YRegistryObjectContext::CreateHiveRestoreRoot() {
  // The folder goes on the volume Windows runs from, since a hive can be moved over the file in
  // the config folder by a single rename only within one volume.
  const TQ::YString volume =
      TQ::YWinUtil::GetVolumeFromPath(TQ::YWinUtil::ExpandEnvironmentMacros("%systemroot%"));
  m_hiveRestoreRoot = volume + "\\" + TQ::YWinUtil::GetGuidString();
  CreatePrivateFolder(m_hiveRestoreRoot);
  // Registered once CreatePrivateFolder has returned, so a folder whose creation threw is not
  // listed as a temporary path.
  m_tempPaths.push_back(m_hiveRestoreRoot);
}
