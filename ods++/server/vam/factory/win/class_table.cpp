// The Windows object classes the factory makes by name.
#include <cstring>

#include "ods++/server/vam/core/vam_driver.h"
#include "ods++/server/vam/factory/win/factory_classes.h"
#include "ods++/server/vam/factory/win/y_class_factory.h"
#include "ods++/server/vam/object/win/y_fs_container.h"
#include "ods++/server/vam/sysstate/y_os_filter_object.h"
#include "ods++/server/vam/sysstate/y_sys_file_object.h"
#include "ods++/server/vam/sysstate/y_sys_state_container.h"
#include "ods++/server/vam/vss/vss_container.h"
#include "ods++/server/vam/vss/vss_dedup_object.h"
#include "ods++/server/vam/vss/vss_evt_object.h"
#include "sup++/core/y_error.h"

namespace {

const char kSource[] = "ods++/server/vam/factory/win/class_table.cpp";

using Make = std::shared_ptr<YObject> (*)(const std::shared_ptr<YObject>&,
                                          const std::shared_ptr<YObjectInfo>&);

// Gives the classes the one signature that Make needs; T must derive from YObject and have a
// constructor taking parent and record.
template <typename T>
std::shared_ptr<YObject> MakeObject(const std::shared_ptr<YObject>& parent,
                                    const std::shared_ptr<YObjectInfo>& record) {
  return std::make_shared<T>(parent, record);
}

// The name must equal a catalogue m_className exactly, case included; the class made may be named
// differently, as YClusterDatabase makes a plain YVssObject.
struct ClassRow {
  const char* name;
  Make make;
};

// In lookup order; the first equal name wins.
const ClassRow kClasses[] = {
    {"YEvtLogObject", MakeObject<YEvtLogObject>},
    {"YDrObject", MakeObject<YDrObject>},
    {"YVssObject", MakeObject<YVssObject>},
    {"YVssEvtObject", MakeObject<YVssEvtObject>},
    {"YAcdLwObject", MakeObject<YAcdLwObject>},
    {"YClusterDatabase", MakeObject<YVssObject>},
    {"YHyperVObject", MakeObject<YHyperVObject>},
    {"YExcMBDBObject", MakeObject<YExcMBDBObject>},
    {"YExcPubFolderDBObject", MakeObject<YExcPubFolderDBObject>},
    {"YAcdObject", MakeObject<YAcdObject>},
    {"YFrsObject", MakeObject<YFrsObject>},
    {"YDfsObject", MakeObject<YDfsObject>},
    {"YRegistryObject", MakeObject<YRegistryObject>},
    {"YComObject", MakeObject<YComObject>},
    {"YBootCfgObject", MakeObject<YBootCfgObject>},
    {"YSysFileObject", MakeObject<YSysFileObject>},
    {"YSqlObject", MakeObject<YSqlObject>},
    {"YFsContainer", MakeObject<YFsContainer>},
    {"YVssContainer", MakeObject<YVssContainer>},
    {"YFrsContainer", MakeObject<YFrsContainer>},
    {"YDfsContainer", MakeObject<YDfsContainer>},
    {"YHyperVContainer", MakeObject<YHyperVContainer>},
    {"YAcdLwContainer", MakeObject<YAcdLwContainer>},
    {"YExcContainer", MakeObject<YExcContainer>},
    {"YExcRepContainer", MakeObject<YExcRepContainer>},
    {"YSysStateContainer", MakeObject<YSysStateContainer>},
    {"YSqlContainer", MakeObject<YSqlContainer>},
    {"YSqlContainerInstance", MakeObject<YSqlContainerInstance>},
    {"YDedupObject", MakeObject<YDedupObject>},
};

}  // namespace

// Works in three steps: refuse records flagged as not to be made, look the class name up in
// kClasses, and hand what is left to the base factory. A class newly added to the catalogue
// therefore needs a row in the table, unless the base knows it; an unknown name ends in error 36.
std::shared_ptr<YObject> YClassFactory::InstantiateObject_Internal(
    const std::shared_ptr<YObject>& parent, const std::shared_ptr<YObjectInfo>& record) {
  // Checked before the lookup, so the flag wins even for a class that has a row.
  if (record->m_objectFlags & OBJINFO_NEVER_INSTANTIATE)
    TQ::YRaise(CRITICAL, 36, TQ::YERROR_KIND_STATUS, __LINE__, kSource,
               "YClassFactory::InstantiateObject_Internal", VamDriver());
  for (const ClassRow& row : kClasses)
    if (std::strcmp(record->m_className.c_str(), row.name) == 0) return row.make(parent, record);
  return YClassFactoryBase::InstantiateObject_Internal(parent, record);
}

// Searches the tree from the root and returns the catalogue's own shared record, not a copy, so
// changes to it show in the catalogue. A container and its children can carry the same writer id;
// the container is the one expected back.
std::shared_ptr<YObjectInfo> YClassFactory::FindObject(const TQ::YWinUtil::YWinGuid& writerId) {
  const GUID sought = writerId;
  std::shared_ptr<YObjectInfo> found = FindRecord(*m_root, [&](const YObjectInfo& row) {
    const GUID id = row.m_writerId;
    // Compares all 16 bytes; a GUID has no padding, so equal ids have equal bytes.
    return std::memcmp(&id, &sought, sizeof id) == 0;
  });
  // An id with no row ends in error 64, so callers do not get a null record.
  if (!found)
    TQ::YRaise(VAM_EXC, 64, TQ::YERROR_KIND_STATUS, __LINE__, kSource, "YClassFactory::FindObject",
               VamDriver());
  return found;
}
