// The partial files' ranges in the object XML: written with a differential
// backup as "OffsetFiles", read back before its restore writes a file.
#include <tinyxml.h>

#include <mutex>

#include "ods++/server/vam/core/vam_driver.h"
#include "ods++/server/vam/core/y_job_context_base.h"
#include "ods++/server/vam/object/win/y_object_context.h"
#include "ods++/server/vam/sql/sql_partial_ranges.h"
#include "ods++/server/vam/sql/y_sql_object.h"
#include "ods++/server/vam/sql/y_sql_object_context.h"
#include "ods++/server/vam/vss/vss_manager.h"
#include "sup++/core/y_raise.h"
#include "sup++/util/number_string.h"
#include "sup++/util/util_wrappers.h"
#include "sup/trace/trace.h"

namespace {

const char kSource[] = "ods++/server/vam/sql/y_sql_object_xml.cpp";
constexpr uint32_t kNoOffsetFile = 12014;

// The line is a parameter so that the error names the caller's place and not this helper. Since it
// doesn't return, callers may use the tested pointer right after the check.
[[noreturn]] void RaiseMisuse(uint32_t line, const char* function, const char* info) {
  TQ::YRaiseInfo(CRITICAL, 36, TQ::YERROR_KIND_STATUS, line, kSource, function, info, VamDriver());
}

}  // namespace

void YSqlObject::PopulateObjectXml(const Context& context) {
  YVssObject::PopulateObjectXml(context);
  auto* sql = dynamic_cast<YSqlObjectContext*>(context.get());
  if (!sql)
    RaiseMisuse(__LINE__, "YSqlObject::PopulateObjectXml",
                "SqlObject::PopulateObjectXml, failed to cast to sql object context");
  // Other modes save whole files, so their document gets no "OffsetFiles", and the restore side
  // takes its absence as no partial files.
  if (VssMgr(context).GetSnapMode() != YVssManager::SNAP_MODE_DIFFERENTIAL) return;
  TiXmlElement* root = sql->m_objectXml.RootElement();
  // Without them a restore would write the ranges' bytes as whole files.
  if (!root)
    RaiseMisuse(__LINE__, "YSqlObject::PopulateObjectXml",
                "No object document to hold the partial files");
  const TQ::YString component = MapComponentName(context);
  // Created only after the checks and the name lookup that can raise, as nothing owns the element
  // until it is linked to the root. LinkEndChild hands it to the document, which then deletes it.
  auto* files = new TiXmlElement("OffsetFiles");
  {
    // Held over the whole loop, because a rename changes the map's keys and moves their lists
    // under the same lock.
    std::lock_guard<std::mutex> lock(sql->partialFilesLock);
    for (const auto& partial : sql->partialFiles) {
      if (partial.second.empty()) continue;
      auto* file = new TiXmlElement("OffsetFile");
      file->SetAttribute("Path", partial.first.c_str());
      file->SetAttribute("Component", component.c_str());
      // The text form is what AppendSqlRangeList turns back into ranges at restore.
      file->SetAttribute("Offsets", FormatSqlRangeList(partial.second).c_str());
      files->LinkEndChild(file);
    }
  }
  root->LinkEndChild(files);
}

void YSqlObject::LoadObjectXml(const Context& context) {
  YObjectBase::LoadObjectXml(context);
  // A backup job's document can be that of the earlier backup, which BackupBegin reads for the
  // stamp. Its ranges must stay out of partialFiles, or PopulateObjectXml would write them out as
  // this backup's own.
  if (context->m_jobContext->IsModeBackup()) return;
  std::shared_ptr<YSqlObjectContext> sql = std::dynamic_pointer_cast<YSqlObjectContext>(context);
  if (!sql)
    RaiseMisuse(__LINE__, "YSqlObject::LoadObjectXml",
                "SqlObject::LoadObjectXml, failed to cast to sql object context");
  if (VssMgr(context).GetSnapMode() == YVssManager::SNAP_MODE_DIFFERENTIAL)
    RestorePartialFileInformation(sql);
}

void YSqlObject::RestorePartialFileInformation(
    const std::shared_ptr<YSqlObjectContext>& context) const {
  // Copied into a string of its own, so that the character pointer given to each message below
  // stays valid.
  const std::string prefix = TQ::YUtil::GetClassNameFromTypeInfo(typeid(*this)).c_str();
  const TiXmlElement* root = context->m_objectXml.RootElement();
  const TiXmlElement* files = root ? root->FirstChildElement("OffsetFiles") : nullptr;
  if (!files) {
    Msg(SQL, "%s No partial files found", prefix.c_str());
    return;
  }
  const TiXmlElement* file = files->FirstChildElement("OffsetFile");
  // No list at all is accepted above, but a list without a single entry is an error.
  if (!file)
    TQ::YRaiseInfo(CRITICAL, kNoOffsetFile, TQ::YERROR_KIND_STATUS, __LINE__, kSource,
                   "YSqlObject::RestorePartialFileInformation",
                   "Failed to find OffsetFile component for partial file restore", VamDriver());
  for (; file; file = file->NextSiblingElement("OffsetFile")) {
    const char* offsets = file->Attribute("Offsets");
    const char* path = file->Attribute("Path");
    const TQ::YString text = path ? path : "";
    Msg(SQL, "%s Adding partial file information for %s", prefix.c_str(), text.c_str());
    YSqlObjectContext::Ranges read;
    // Parsed into a local list before the lock is taken, so a piece that fails to convert leaves
    // no half-read entry for this file in the shared map.
    AppendSqlRangeList(TQ::YString(offsets ? offsets : ""), read);
    std::lock_guard<std::mutex> lock(context->partialFilesLock);
    // Lower-cased like the lookup in ProcessFileRenameOperations, which would otherwise miss the
    // entry. A path seen for the first time gets an empty list here.
    YSqlObjectContext::Ranges& list = context->partialFiles[TQ::YUtil::Lowerify(text)];
    // Appends instead of replacing: two elements for one path, the first with 0:10 and the second
    // with 20:5, leave both ranges in that order.
    list.splice(list.end(), read);
  }
}
