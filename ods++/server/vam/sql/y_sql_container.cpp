/*
 * Builds the children below the SQL Server writer and records which SQL Server instances are
 * registered on this machine. InstantiateObjects reduces the listed components to instance names
 * and hands each name to InstantiateInstanceObject, which finds or makes the child and binds that
 * instance's components to it. CreateObjectContext works apart from the tree: it has
 * FillServerInstanceMap read the registry into a new context, whose map is searched when a
 * component is mapped to a server and an instance.
 */
#include "ods++/server/vam/sql/y_sql_container.h"

#include <set>
#include <vector>

#include "ods++/server/vam/core/vam_driver.h"
#include "ods++/server/vam/core/y_job_context_base.h"
#include "ods++/server/vam/core/y_vam_manager.h"
#include "ods++/server/vam/factory/win/y_class_factory.h"
#include "ods++/server/vam/sql/sql_component_name.h"
#include "ods++/server/vam/sql/y_sql_container_context.h"
#include "ods++/server/vam/sql/y_sql_container_instance.h"
#include "ods++/server/vam/vss/vss_manager.h"
#include "platform/machine.h"
#include "platform/registry_security.h"
#include "sup++/config/y_profile.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"
#include "sup++/win/y_registry.h"
#include "sup/text/utf8_string.h"
#include "sup/trace/trace.h"

namespace {

const char kSource[] = "ods++/server/vam/sql/y_sql_container.cpp";
const char kNativePrefix[] = "SOFTWARE\\Microsoft\\Microsoft SQL Server\\";
const char kWow64Prefix[] = "SOFTWARE\\Wow6432Node\\Microsoft\\Microsoft SQL Server\\";
constexpr uint16_t kSubClassId = 10;
constexpr uint32_t kDefaultMinimumVersion = 11;
constexpr uint32_t kNoComputerName = 2;  // ERROR_FILE_NOT_FOUND

}  // namespace

YSqlContainer::YSqlContainer(const std::shared_ptr<YObject>& parent,
                             const std::shared_ptr<YObjectInfo>& info)
    : YVssContainer(parent, info) {}

YSqlContainer::~YSqlContainer() {}

void YSqlContainer::PopulateObject(_tagDTBOBJECT& record) {
  YVssObject::PopulateObject(record);
  record.subClassId = kSubClassId;
}

// The instance map.

YObjectBase::Context YSqlContainer::CreateObjectContext(YJobContextBase* job) {
  auto context = std::make_shared<YSqlContainerContext>(GetVssObjectPtr(job), job);
  // Only a job that moves data restores into this machine's instances.
  if (job && job->GetTaskResource() != 0) {
    Trace(SQL, "Getting 64-bit instances");
    // Both calls fill the same map, and the 32-bit view is reached by its Wow6432Node path, so the
    // keys are opened with the same access mask in either pass.
    FillServerInstanceMap(kNativePrefix, context);
    Trace(SQL, "Getting 32-bit instances");
    FillServerInstanceMap(kWow64Prefix, context);
  }
  return context;
}

void YSqlContainer::FillServerInstanceMap(const TQ::YString& prefix,
                                          const std::shared_ptr<YSqlContainerContext>& context) {
  std::string computer;
  if (!platform::GetComputerName(&computer))
    TQ::YRaise(CRITICAL, kNoComputerName, TQ::YERROR_KIND_WIN32, __LINE__, kSource,
               "YSqlContainer::FillServerInstanceMap", VamDriver());
  TQ::YRegistry names;
  const TQ::YString namesKey = prefix + "Instance Names\\SQL";
  // A machine without instances in this view has no such key; returning here keeps what the other
  // view added.
  if (!names.DoesKeyExist(HKEY_LOCAL_MACHINE, namesKey)) return;
  names.Open(HKEY_LOCAL_MACHINE, namesKey, 0, platform::KEY_ALL_ACCESS);
  while (names.EnumValue()) {
    TQ::YString instance = names.GetCurrentValueName();
    // Read the id before the default instance is renamed below, because the lookup needs the
    // registry's value name. A value SALES with the data ID1 leads to the key prefix +
    // "ID1\Cluster".
    const TQ::YString id = names.GetValueString(instance);
    TQ::YString server(computer.c_str());
    const TQ::YString clusterKey = prefix + id + "\\Cluster";
    TQ::YRegistry cluster;
    if (cluster.DoesKeyExist(HKEY_LOCAL_MACHINE, clusterKey)) {
      cluster.Open(HKEY_LOCAL_MACHINE, clusterKey, 0, platform::KEY_ALL_ACCESS);
      // A clustered instance is filed under its cluster's name instead of the computer name.
      server = cluster.GetValueString("ClusterName");
    }
    // The registry's own name of the default instance, exactly.
    if (instance == "MSSQLSERVER") instance = SqlDefaultInstanceName();
    Trace(SQL, "Server name: " + server + " Instance Name: " + instance);
    context->serverInstanceMap[server].insert(instance);
  }
}

// Children.

void YSqlContainer::InstantiateObjects() {
  // Held for the whole pass, since InstantiateInstanceObject looks up and adds children without
  // taking the lock itself.
  TQ::YMutex::YLock lock = m_treeLock->Lock();
  YVssManager* listing = ListingManager();
  if (!listing) return;
  for (const auto& record : m_objectInfo->m_children) {
    // A record whose writer is not in the listing is skipped; its existing children stay as they
    // are.
    const std::shared_ptr<YWriter> writer = listing->FindWriterByIdNoException(record->m_writerId);
    if (!writer) continue;
    std::set<TQ::YString> instances;
    for (const auto& component : writer->m_components)
      instances.insert(YSqlComponentName(component).instance);
    for (const TQ::YString& instance : instances)
      InstantiateInstanceObject(record, writer, instance);
  }
}

void YSqlContainer::InstantiateInstanceObject(const std::shared_ptr<YObjectInfo>& record,
                                              const std::shared_ptr<YWriter>& writer,
                                              const TQ::YString& instance) {
  // Compared without case, so the instance gets its components even where they spell its name
  // differently.
  Components components;
  for (const auto& component : writer->m_components)
    if (Utf8icmp(YSqlComponentName(component).instance.c_str(), instance.c_str()) == 0)
      components.push_back(component);
  std::shared_ptr<YObject> child;
  try {
    // FindObject reports a missing child by throwing, so the catch block is the normal way to a
    // new child.
    child = FindObject(instance, nullptr);
  } catch (const TQ::YError&) {
    child = VamManager->GetClassFactory()->InstantiateObject(GetObjectPtr(nullptr), record,
                                                             instance.c_str());
    // GetVersion gives 0 for an unreadable version, and 0 < 11 turns the instance away under the
    // default minimum. A configured minimum of 0 would let it in.
    if (auto* sql = dynamic_cast<YSqlContainerInstance*>(child.get())) {
      TQ::YProfile profile;
      const uint32_t minimum =
          profile.GetNumber<uint32_t>("configuration", "VssSqlVersion", kDefaultMinimumVersion);
      // Too old or unreadable: not made now, tried again at the next refresh.
      if (sql->GetVersion() < minimum) return;
    }
    // Bind before AddObject, so that the child enters the tree with its components.
    if (auto* vss = dynamic_cast<YVssObject*>(child.get()))
      vss->BindComponents(writer->m_instanceId, components);
    AddObject(child);
    return;
  }
  // A child found in the tree is bound again to the current listing's components, without another
  // version check.
  if (auto* vss = dynamic_cast<YVssObject*>(child.get()))
    vss->BindComponents(writer->m_instanceId, components);
}
