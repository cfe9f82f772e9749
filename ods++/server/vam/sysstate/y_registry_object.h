// The registry writer's object: the machine hives come through the
// writer's components from the snapshot, and the hive files of the user
// profiles are added as single files. Its per-job state, the hive table
// and the restore options, lives in its YRegistryObjectContext.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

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

 protected:
  // The hive files of the profile folders the machine's profile list
  // names now: a restore may write those files, which lie outside the
  // writer's components. A profile list that cannot be read adds none
  // (traced).
  void AddRestoreRoots(const Context& context, std::vector<TQ::YString>& roots) override;
  // The context as the one this object made; TQ::YError (CRITICAL, 36)
  // for any other.
  static YRegistryObjectContext& RegistryContext(const Context& context);
};
