/*
 * Prepares the registry object's per-job context and feeds the backup and restore from it. For a
 * backup, BackupInitialize loads the options into the context, lets it find the user hives and
 * adds those as files before the base step. For a restore, AddRestoreRoots names the hive files
 * and the folder that may be written. Both reach the context through RegistryContext, which relies
 * on CreateObjectContext having made it.
 */
#include "ods++/server/vam/sysstate/y_registry_object.h"

#include "ods++/server/vam/core/vam_driver.h"
#include "sup++/config/y_profile.h"
#include "sup++/core/y_error.h"
#include "sup++/util/path_util.h"
#include "sup++/win/class_trace.h"
#include "sup/config/path_map.h"

namespace {

const char kSource[] = "ods++/server/vam/sysstate/y_registry_object.cpp";
const char kPrefix[] = "YRegistryObject ";

}  // namespace

YRegistryObject::YRegistryObject(const std::shared_ptr<YObject>& parent,
                                 const std::shared_ptr<YObjectInfo>& info)
    : YVssObject(parent, info) {}

YRegistryObject::~YRegistryObject() {}

uint32_t YRegistryObject::GetRestoreOrder() { return REGISTRY_RESTORE_ORDER; }

YObjectBase::Context YRegistryObject::CreateObjectContext(YJobContextBase* job) {
  return std::make_shared<YRegistryObjectContext>(GetVssObjectPtr(job), job);
}

YRegistryObjectContext& YRegistryObject::RegistryContext(const Context& context) {
  // A null context fails this cast as well and raises the same error as one of another type.
  auto* registry = dynamic_cast<YRegistryObjectContext*>(context.get());
  if (!registry)
    TQ::YRaiseInfo(CRITICAL, 36, TQ::YERROR_KIND_STATUS, __LINE__, kSource,
                   "YRegistryObject::RegistryContext", "Not a registry object context",
                   VamDriver());
  return *registry;
}

void YRegistryObject::LoadOptions(YRegistryObjectContext& context) {
  TQ::YProfile profile(TQ::YUtil::GetPathName(PATHCONFIG, "$prefix$config.ini"));
  const TQ::YString section = GetProfileSectionName();
  context.m_processSystemHive = profile.GetYesNo(section, "processSystemHive", true);
  context.m_processKeysNotToRestore = profile.GetYesNo(section, "processKeysNotToRestore", true);
  context.m_replaceHives = profile.GetYesNo(section, "replaceHives", true);
  if (!context.m_processKeysNotToRestore)
    TQ::ClassTrace(VAM_REG, kPrefix, "Registry will not honor KeysNotToRestore");
  if (!context.m_processSystemHive)
    TQ::ClassTrace(VAM_REG, kPrefix, "Registry will not process system hive");
  if (!context.m_replaceHives) TQ::ClassTrace(VAM_REG, kPrefix, "Registry will not replace hives");
}

void YRegistryObject::BackupInitialize(const Context& context) {
  YRegistryObjectContext& registry = RegistryContext(context);
  LoadOptions(registry);
  // This switch comes from a default-constructed YProfile and the fixed section "configuration",
  // whereas LoadOptions names its file and reads the object's own section.
  if (TQ::YProfile().GetYesNo("configuration", "excludeUserRegistryProfiles", false)) {
    TQ::ClassTrace(VAM_REG, kPrefix, "Not backing up user hive registry profiles");
  } else {
    TQ::ClassTrace(VAM_REG, kPrefix, "Backing up user hive registry profiles");
    registry.LoadUserHives();
    // LoadUserHives has left out profiles without a hive file, so each path here was found on disk
    // during the look-up.
    for (const TQ::YString& hive : registry.m_userHives) AddFileToBackup(context, hive);
  }
  YVssObject::BackupInitialize(context);
}

void YRegistryObject::AddRestoreRoots(const Context& context, std::vector<TQ::YString>& roots) {
  // The hive files themselves, not their folders: nothing else of a
  // profile comes with the registry.
  try {
    // ProfileHivePaths returns the whole list or throws, so a failure adds no user hive at all
    // rather than some of them, and the private folder is still considered below.
    for (const TQ::YString& path : RegistryContext(context).ProfileHivePaths())
      roots.push_back(path);
  } catch (const TQ::YError& error) {
    TQ::ClassTrace(CRITICAL, kPrefix, "Failed to read the user hives to restore ", error);
  }
  // Outside the try: a context of the wrong type, which is merely traced above, raises its error
  // to the caller here.
  const TQ::YString& folder = RegistryContext(context).m_hiveRestoreRoot;
  if (!folder.empty()) roots.push_back(folder);
}
