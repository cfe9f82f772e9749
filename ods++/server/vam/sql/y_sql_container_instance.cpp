/*
 * Represents one SQL Server instance and answers from Windows which version it has and whether its
 * service runs. The display name is the key to all of it: it selects the instance's components,
 * and it is translated to the registry value name and the service name where the default instance
 * needs that. YSqlContainer asks for the version before it adds a new instance to the tree, and
 * RestoreBegin asks for the service state before a restore of master. MapComponentName relies on
 * the parent container's context in the same job.
 */
#include "ods++/server/vam/sql/y_sql_container_instance.h"

#include <list>
#include <vector>

#include "ods++/server/vam/core/vam_driver.h"
#include "ods++/server/vam/core/y_job_context_base.h"
#include "ods++/server/vam/object/win/y_object_context.h"
#include "ods++/server/vam/sql/sql_component_name.h"
#include "ods++/server/vam/sql/y_sql_container.h"
#include "ods++/server/vam/sql/y_sql_container_context.h"
#include "ods++/server/vam/vss/vss_component.h"
#include "platform/registry_security.h"
#include "platform/service_table.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"
#include "sup++/util/number_string.h"
#include "sup++/util/path_util.h"
#include "sup++/win/y_registry.h"
#include "sup/text/utf8_string.h"
#include "sup/trace/trace.h"

namespace {

const char kSource[] = "ods++/server/vam/sql/y_sql_container_instance.cpp";
const char kPrefix[] = "SOFTWARE\\Microsoft\\Microsoft SQL Server\\";
constexpr uint16_t kSubClassId = 11;
constexpr uint16_t kDatabaseSubClassId = 23;
constexpr uint32_t kMasterInUse = 3171;
constexpr uint32_t kNativeView = platform::KEY_ALL_ACCESS;
// The flag makes Windows open the same key path in the 32-bit view, so kPrefix needs no
// Wow6432Node variant here.
constexpr uint32_t kWow32View = platform::KEY_ALL_ACCESS | platform::KEY_WOW64_32KEY;

}  // namespace

YSqlContainerInstance::YSqlContainerInstance(const std::shared_ptr<YObject>& parent,
                                             const std::shared_ptr<YObjectInfo>& info)
    : YVssContainer(parent, info) {}

YSqlContainerInstance::~YSqlContainerInstance() {}

void YSqlContainerInstance::PopulateObject(_tagDTBOBJECT& record) {
  YVssObject::PopulateObject(record);
  record.subClassId = kSubClassId;
}

// Children and components.

bool YSqlContainerInstance::HandlesComponent(const std::shared_ptr<YComponent>& component) {
  // Ignores case like the grouping in YSqlContainer::InstantiateInstanceObject; the two must agree
  // on which components belong to the instance.
  return Utf8icmp(YSqlComponentName(component).instance.c_str(), GetDisplayName().c_str()) == 0;
}

TQ::YString YSqlContainerInstance::GetChildObjectName(
    const std::shared_ptr<YComponent>& component) {
  // HOST\SALES\Orders gives Orders.
  return TQ::YUtil::GetFileFromPath(component->m_fullPath, "\\");
}

bool YSqlContainerInstance::IsBoundComponent(const std::shared_ptr<YComponent>&) { return false; }

// Names YVssObject explicitly, so the call does not go through YVssContainer's version of the
// rule.
YVssManager& YSqlContainerInstance::VssMgr(const Context& context) {
  return YVssObject::VssMgr(context);
}

TQ::YString YSqlContainerInstance::MapComponentName(const Context& context) {
  static const char kFunction[] = "YSqlContainerInstance::MapComponentName";
  const std::shared_ptr<YObject> parent = GetParentObject();
  if (!dynamic_cast<YSqlContainer*>(parent.get()))
    TQ::YRaiseInfo(CRITICAL, 36, TQ::YERROR_KIND_STATUS, __LINE__, kSource, kFunction,
                   "ContainerInstance::MapComponentName, failed to cast to sql container",
                   VamDriver());
  // The map belongs to the parent's context, not to the one passed in, which serves only to reach
  // the job. A null context fails the cast too and ends in the error below.
  const auto container = std::dynamic_pointer_cast<YSqlContainerContext>(
      context->m_jobContext->GetObjectContext(parent));
  if (!container)
    TQ::YRaiseInfo(CRITICAL, 36, TQ::YERROR_KIND_STATUS, __LINE__, kSource, kFunction,
                   "ContainerInstance::MapComponentName, failed to cast to container context",
                   VamDriver());
  return container->GetInstancePath(GetDisplayName());
}

// What Windows knows of the instance.

uint32_t YSqlContainerInstance::GetVersion() {
  Trace(SQL, "Trying native key for SQL...");
  // A YError from the native view only leads to the second attempt; the caller sees no exception
  // for it, just the version or 0.
  try {
    return GetVersionInternal(kNativeView);
  } catch (const TQ::YError&) {
    Trace(SQL, "Failed. Trying 32-bit key for SQL...");
  }
  try {
    return GetVersionInternal(kWow32View);
  } catch (const TQ::YError& error) {
    Trace(CRITICAL, "Error determining sql version " + error.GetSummary());
  }
  return 0;
}

uint32_t YSqlContainerInstance::GetVersionInternal(uint32_t access) {
  const TQ::YString display = GetDisplayName();
  TQ::YRegistry names;
  names.Open(HKEY_LOCAL_MACHINE, TQ::YString(kPrefix) + "Instance Names\\SQL", 0, access);
  // The reverse of the renaming in YSqlContainer::FillServerInstanceMap: the registry lists the
  // default instance under its own value name, not under the display name.
  const TQ::YString value = IsSqlDefaultInstance(display) ? SqlDefaultInstanceValueName() : display;
  const TQ::YString id = names.GetValueString(value);
  TQ::YRegistry setup;
  // Uses the same view as the name lookup, because the id was found there.
  setup.Open(HKEY_LOCAL_MACHINE, kPrefix + id + "\\Setup", 0, access);
  const std::vector<TQ::YString> parts = setup.GetValueString("Version").Tokenize('.');
  // "12.0.5" has three parts and gives 12; a plain "12" has one part and raises the error.
  if (parts.size() < 2)
    TQ::YRaise(CRITICAL, 36, TQ::YERROR_KIND_STATUS, __LINE__, kSource,
               "YSqlContainerInstance::GetVersionInternal", VamDriver());
  return TQ::YUtil::StringToNumber<uint32_t>(parts[0]);
}

bool YSqlContainerInstance::IsServiceRunning() {
  HANDLE manager = nullptr;
  // Without the service manager the state is unknown, so the answer is running. No handle is open
  // yet that would need closing.
  if (platform::OpenServiceManager("", &manager) != 0) return true;
  const TQ::YString display = GetDisplayName();
  const TQ::YString name = IsSqlDefaultInstance(display)
                               ? SqlDefaultInstanceValueName()
                               : SqlNamedInstanceServicePrefix() + display;
  // A state that cannot be read counts as running: master stays safe.
  bool running = true;
  HANDLE service = nullptr;
  if (platform::OpenService(manager, name.c_str(), &service) == 0) {
    uint32_t state = 0;
    // A value outside the range from SERVICE_STOPPED to SERVICE_PAUSED leaves the answer at
    // running, as SERVICE_RUNNING itself does.
    if (platform::QueryServiceState(service, &state) == 0)
      running = !(state >= platform::SERVICE_STOPPED && state <= platform::SERVICE_PAUSED &&
                  state != platform::SERVICE_RUNNING);
    platform::CloseServiceHandle(service);
  }
  // Reached whether or not the service could be opened, so the manager handle is released on both
  // paths.
  platform::CloseServiceHandle(manager);
  return running;
}

// Restore.

void YSqlContainerInstance::RestorePieces(const Context&) {}

void YSqlContainerInstance::RestoreEnd(const Context&) {}

void YSqlContainerInstance::RestoreBegin(const Context& context) {
  const std::list<std::shared_ptr<YObject>> selected =
      context->m_jobContext->GetSelectedObjectList();
  for (const auto& object : selected) {
    // Only this instance's own master: another instance's service does not
    // hold it.
    if (object->GetSubClassId() != kDatabaseSubClassId || object->GetParentObject().get() != this ||
        object->GetDisplayName() != "master")
      continue;
    // The service is queried only once this instance's master turns up in the selection. The error
    // leaves before the base step below has begun.
    if (IsServiceRunning())
      TQ::YRaise(CRITICAL, kMasterInUse, TQ::YERROR_KIND_STATUS, __LINE__, kSource,
                 "YSqlContainerInstance::RestoreBegin", VamDriver());
  }
  // Calls YObject directly and so passes over the snapshot classes in between, whose restore work
  // belongs to the parent container.
  YObject::RestoreBegin(context);
}
