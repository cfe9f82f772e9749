// The registry writer's object: the machine hives come through the
// writer's components from the snapshot, and the hive files of the user
// profiles are added as single files. Its per-job state, the hive table
// and the restore options, lives in its YRegistryObjectContext.
//
// A restore cannot write over the loaded hives: their files are diverted
// into the context's private folder, mounted there as
// HKLM\reg_restore_<file name>, fixed up (the software and system steps
// and the keys that keep their live content), unmounted and handed to
// Windows as the hives of the next start; the live files stay as "old_"
// copies, deleted at that start with the folder. In WinPE the hives are
// written in place and only the system hive's path is passed on.
//
// No lock of its own: the hive list grows on the one file restore stream,
// and the fix-ups run on the restore thread after the data.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ods++/server/vam/sysstate/sys_state_tables.h"
#include "ods++/server/vam/sysstate/y_registry_object_context.h"
#include "ods++/server/vam/vss/vss_object.h"

class YRegistryObject : public YVssObject {
 public:
  enum : uint32_t { REGISTRY_RESTORE_ORDER = 30000 };

  YRegistryObject(const std::shared_ptr<YObject>& parent, const std::shared_ptr<YObjectInfo>& info);
  ~YRegistryObject() override;

  uint32_t GetRestoreOrder() override;
  Context CreateObjectContext(YJobContextBase* job) override;
  // The options, the user hives unless "excludeUserRegistryProfiles" of
  // section "configuration" says yes, then the writer's components. The
  // registry's TQ::YError when the profile list cannot be read.
  void BackupInitialize(const Context& context) override;

  // "processSystemHive", "processKeysNotToRestore" and "replaceHives" of
  // the object's section of the configuration file into the context,
  // each on unless it says no.
  void LoadOptions(YRegistryObjectContext& context);

  // --- restore ---

  // The options, the base step, then the private hive folder.
  void RestoreBegin(const Context& context) override;
  // The writer's restore of the files, then RestoreHives unless in WinPE
  // or "replaceHives" is off.
  void RestorePieces(const Context& context) override;
  // The renames of the job; one that moves a file clears replaceHives. A
  // hive otherwise goes to the private folder (true) and joins
  // restoredHives; in WinPE the system hive's path is handed on (false).
  bool ProcessFileRenameOperations(IFileRestore::Context& context, YVamHeader& header) override;

  // Mounts each restored hive once, runs the software and system steps,
  // then unmounts and replaces each. A mount, unmount or fix-up failure
  // ends it; a failed replacement is remembered, the others still tried,
  // and the last one thrown.
  void RestoreHives(YRegistryObjectContext& context);
  void MountHive(YRegistryObjectContext& context, const TQ::YString& path);
  void DismountHive(YRegistryObjectContext& context, const TQ::YString& path);
  // The hive of the next start: through ReplaceKey when Windows has the
  // hive loaded, else the file moved over the config folder's file in one
  // rename. The "old_" copy is deleted at that start.
  void ReplaceHive(YRegistryObjectContext& context, const TQ::YString& path);
  // The Reliability values that would report the restore as a crash.
  void RestoreSoftwareHive(YRegistryObjectContext& context);
  // The CurrentControlSet link, the deletions of the next start, the keys
  // not to restore and the restore id.
  void RestoreSystemHive(YRegistryObjectContext& context);
  void SetLastRestoreId(YRegistryObjectContext& context);
  // "reg_restore_" + name: the key below HKEY_LOCAL_MACHINE a restored
  // hive is mounted at.
  static TQ::YString GetMountName(const TQ::YString& name);

  // --- keys not to restore ---

  using KeyNotToRestore = YRegistryKeyRecord;
  using KeysNotToRestore = std::vector<KeyNotToRestore>;

  // The built-in entries and those of the live KeysNotToRestore key, each
  // applied to the mounted hives in order; the first failure ends it.
  void ProcessKeysNotToRestore(YRegistryObjectContext& context);
  void ReadKeysNotToRestore(YRegistryObjectContext& context, KeysNotToRestore& entries);
  // Root, hive, key path and mode of one text; TQ::YError (CRITICAL, 36)
  // when no key path is left.
  void ParseKey(YRegistryObjectContext& context, const TQ::YString& text, KeyNotToRestore& entry);
  // Appends the entry unless an equal one is listed (traced).
  void AddKeyEntry(YRegistryObjectContext& context, KeysNotToRestore& entries,
                   const KeyNotToRestore& entry);
  // Mode 0: the live child keys the restored key lacks, with their trees.
  void AddNewChildKeys(YRegistryObjectContext& context, const KeyNotToRestore& entry);
  // Mode 1: the restored key replaced by the live one; nothing without it.
  void KeepLiveKey(YRegistryObjectContext& context, const KeyNotToRestore& entry);
  // Mode 2: the live value, or none when the live system has none.
  void KeepLiveValue(YRegistryObjectContext& context, const KeyNotToRestore& entry);

 protected:
  // The hive files of the profile folders the machine's profile list
  // names now: a restore may write those files, which lie outside the
  // writer's components. A profile list that cannot be read adds none
  // (traced). The private hive folder too, once the restore made it.
  void AddRestoreRoots(const Context& context, std::vector<TQ::YString>& roots) override;
  // The context as the one this object made; TQ::YError (CRITICAL, 36)
  // for any other.
  static YRegistryObjectContext& RegistryContext(const Context& context);
};
