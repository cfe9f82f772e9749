// The registry object's state for one job: the table of machine hives and
// the keys Windows loads them under, the user profiles' hive files, the
// private folder restored hives land in, and the restore options.
//
// No lock of its own: the registry object fills the lists from its job
// steps before the file threads read the table.
#pragma once

#include <list>
#include <map>
#include <memory>
#include <vector>

#include "ods++/server/vam/header/piece/y_vam_header.h"
#include "ods++/server/vam/vss/vss_object_context.h"
#include "platform/registry.h"
#include "sup++/text/y_string.h"
#include "sup++/win/y_registry.h"

class YRegistryObjectContext : public YVssObjectContext {
 public:
  struct HiveKey {
    HKEY root;
    TQ::YString keyName;
  };

  YRegistryObjectContext(const std::shared_ptr<YObject>& object, YJobContextBase* job);
  ~YRegistryObjectContext() override;

  // Where the hive of this file name is loaded; the name's case does not
  // count. TQ::YError (CRITICAL, 64) for a file that is no machine hive.
  HiveKey GetHiveRestorePath(const TQ::YString& hiveFileName) const;
  // Whether a path of the header (up to a "*") names a machine hive, or
  // the system hive. The header comes from the backup server: the paths
  // are read no further than its bytes. TQ::YError (CRITICAL, 4055) for a
  // header without paths.
  bool IsHive(const YVamHeader& header) const;
  bool IsHiveSystem(const YVamHeader& header) const;

  // The hive file of every user profile of the machine's profile list,
  // once per context (a list left empty is looked for again). The
  // registry's TQ::YError when the profile list cannot be opened.
  void LoadUserHives();
  // Both hive files ("NTUSER.MAN", "NTUSER.DAT") of every profile folder
  // of the profile list, whether they exist now or not: where a restore
  // may put user hives back. The registry's TQ::YError when the list
  // cannot be opened.
  std::vector<TQ::YString> ProfileHivePaths();
  // For the subkey profileList last enumerated (a SID): its profile
  // folder and "NTUSER.MAN" or "NTUSER.DAT", whichever is there (the
  // first when both are); both empty when the SID has no hive.
  void GetUserHiveForSid(TQ::YRegistry& profileList, TQ::YString& profileFolder,
                         TQ::YString& hiveFileName);
  // A new folder "<system volume>\<GUID>" that only SYSTEM and the
  // Administrators may open, among the context's temporary paths: until
  // the next start it holds the restored SAM and SECURITY hives.
  void CreateHiveRestoreRoot();

  std::list<TQ::YString> m_userHives;
  TQ::YString m_hiveRestoreRoot;
  // Lower-case hive file name to its key.
  const std::map<TQ::YString, HiveKey> m_hiveTable;
  std::list<TQ::YString> m_restoredHives;
  bool m_processKeysNotToRestore = true;
  bool m_processSystemHive = true;
  bool m_replaceHives = true;

 private:
  // Whether a path of the header has a file name the test accepts.
  template <typename Test>
  bool AnyPathFileName(const YVamHeader& header, const char* function, Test test) const;
};
