/*
 * Runs the job steps of one SQL Server database on top of the inherited snapshot writer object,
 * with the snapshot mode and the job's direction choosing the path. In a differential backup
 * BackupBegin looks the database up in the saved components document and gives the writer the
 * stamp found there before the inherited step runs. Adding components follows the inherited way in
 * a backup and the private restore steps otherwise. The calls share state only through the job's
 * context, whose concrete type CreateObjectContext sets and AddComponent checks.
 */
#include "ods++/server/vam/sql/y_sql_object.h"

#include <tinyxml.h>

#include <cstring>

#include "ods++/server/vam/core/vam_driver.h"
#include "ods++/server/vam/core/y_job_context_base.h"
#include "ods++/server/vam/object/win/y_object_context.h"
#include "ods++/server/vam/sql/sql_component_name.h"
#include "ods++/server/vam/sql/y_sql_container_instance.h"
#include "ods++/server/vam/sql/y_sql_object_context.h"
#include "ods++/server/vam/vss/vss_manager.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"
#include "sup++/util/path_util.h"
#include "sup/text/utf8_string.h"
#include "sup/trace/trace.h"

namespace {

const char kSource[] = "ods++/server/vam/sql/y_sql_object.cpp";
constexpr uint32_t kNoStamp = 12022;

bool IsDifferential(YVssManager& manager) {
  return manager.GetSnapMode() == YVssManager::SNAP_MODE_DIFFERENTIAL;
}

// Compares the attribute of each child with the given tag and returns the first match in document
// order. Children without the attribute are passed over, and null means that none matched, so
// callers test the result before reading from it.
const TiXmlElement* FirstWithAttribute(const TiXmlElement* parent, const char* tag,
                                       const char* name, const char* value, bool ignoreCase) {
  for (const TiXmlElement* element = parent->FirstChildElement(tag); element;
       element = element->NextSiblingElement(tag)) {
    const char* text = element->Attribute(name);
    if (!text) continue;
    if (ignoreCase ? Utf8icmp(text, value) == 0 : std::strcmp(text, value) == 0) return element;
  }
  return nullptr;
}

}  // namespace

YSqlObject::YSqlObject(const std::shared_ptr<YObject>& parent,
                       const std::shared_ptr<YObjectInfo>& info)
    : YVssObject(parent, info) {}

YSqlObject::~YSqlObject() {}

YObjectBase::Context YSqlObject::CreateObjectContext(YJobContextBase* job) {
  return std::make_shared<YSqlObjectContext>(GetVssObjectPtr(job), job);
}

// Joins the instance's own mapped name and the display name: SRV\INST and Sales give
// SRV\INST\Sales. The result has no leading backslash, which callers that need a full path add
// themselves. The parent must be an instance container, since the server and instance parts come
// from there.
TQ::YString YSqlObject::MapComponentName(const Context& context) {
  auto* instance = dynamic_cast<YSqlContainerInstance*>(GetParentObject().get());
  if (!instance)
    TQ::YRaiseInfo(
        CRITICAL, 36, TQ::YERROR_KIND_STATUS, __LINE__, kSource, "YSqlObject::MapComponentName",
        "SqlObject::MapComponentName, failed to cast to YSqlContainerInstance", VamDriver());
  const TQ::YString path =
      TQ::YUtil::AppendPathSep(instance->MapComponentName(context), "\\") + GetDisplayName();
  // Parsed and formatted again, so that the default instance drops out.
  return YSqlUtil::ParseComponentName(path).ToString();
}

// Backup.

void YSqlObject::BackupBegin(const Context& context) {
  const std::shared_ptr<YWriter> writer = GetWriterNoException(context);
  // Without a bound writer there is nobody to take a stamp, and outside differential mode none is
  // needed, so the inherited step alone is enough.
  if (!writer || !IsDifferential(VssMgr(context))) return YObjectBase::BackupBegin(context);
  const TiXmlElement* root = context->m_objectXml.RootElement();
  if (!root)
    TQ::YRaiseInfo(CRITICAL, 36, TQ::YERROR_KIND_STATUS, __LINE__, kSource,
                   "YSqlObject::BackupBegin",
                   "No backup components document was supplied, cannot proceed in differential "
                   "backup mode",
                   VamDriver());
  // The document of the backup this one builds on; without it, or without
  // this database in it, the writer gets no stamp.
  const TiXmlElement* holder = root->FirstChildElement("BackupComponentsDocument");
  const TiXmlElement* document = holder ? holder->FirstChildElement("BACKUP_COMPONENTS") : nullptr;
  const TQ::YString writerId = writer->m_writerId.GetString();
  // Writer ids are matched without regard to case, as the same id can be spelled in either; the
  // component name below must match exactly.
  const TiXmlElement* entry = document ? FirstWithAttribute(document, "WRITER_COMPONENTS",
                                                            "writerId", writerId.c_str(), true)
                                       : nullptr;
  const TQ::YString name = GetDisplayName();
  const TiXmlElement* saved =
      entry ? FirstWithAttribute(entry, "COMPONENT", "componentName", name.c_str(), false)
            : nullptr;
  if (!saved) return YObjectBase::BackupBegin(context);

  Trace(SQL, "Setting differential time stamp for " + name);
  // The lookup wants a full path, which starts with a backslash that MapComponentName leaves out.
  const std::shared_ptr<YComponent> component =
      writer->FindComponentByFullPath("\\" + MapComponentName(context));
  const char* stamp = saved->Attribute("backupStamp");
  // An absent and an empty backupStamp are treated alike: both fall back to previousBackupStamp.
  // If that is missing or empty too, the job ends with kNoStamp, whereas a database absent from
  // the document went on without a stamp above.
  if (!stamp || !*stamp) stamp = saved->Attribute("previousBackupStamp");
  if (!component || !stamp || !*stamp)
    TQ::YRaise(CRITICAL, kNoStamp, TQ::YERROR_KIND_STATUS, __LINE__, kSource,
               "YSqlObject::BackupBegin", VamDriver());
  VssMgr(context).SetPreviousBackupStamp(component, TQ::YString(stamp));
  YObjectBase::BackupBegin(context);
}

bool YSqlObject::ReportRemovedFile(const Context& context, const YVamDatabase::YFileRecord& record,
                                   RemoveReason reason) {
  // A differential backup sends changes only: a file it leaves out is kept.
  if (IsDifferential(VssMgr(context))) return false;
  return YObject::ReportRemovedFile(context, record, reason);
}

// Components.

void YSqlObject::AddComponents(const Context& context) {
  if (context->m_jobContext->IsModeBackup()) return YVssObject::AddComponents(context);
  AddRestoreComponents(context);
}

void YSqlObject::AddComponent(const Context& context,
                              const std::shared_ptr<YComponent>& component) {
  // Checked for both directions before anything else, because AddRestoreComponent converts the
  // context with an unchecked static cast and relies on this test.
  if (!dynamic_cast<YSqlObjectContext*>(context.get()))
    TQ::YRaiseInfo(CRITICAL, 36, TQ::YERROR_KIND_STATUS, __LINE__, kSource,
                   "YSqlObject::AddComponent",
                   "SqlObject::AddComponent, failed to cast to sql object context", VamDriver());
  if (!context->m_jobContext->IsModeBackup()) return AddRestoreComponent(context, component);
  Trace(SQL, "SqlObject::AddComponent proceeding with standard AddComponent for mode backup");
  YVssObject::AddComponent(context, component);
}
