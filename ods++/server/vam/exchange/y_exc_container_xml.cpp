// The Exchange container's object XML: each database's places under
// "exchange", and with per-database snapshots one backup components
// document merged from the databases' own.
#include <tinyxml.h>

#include <cstring>

#include "ods++/server/vam/core/win/y_job_context.h"
#include "ods++/server/vam/core/y_job_context_base.h"
#include "ods++/server/vam/exchange/y_exc_container.h"
#include "ods++/server/vam/exchange/y_exc_object_context.h"
#include "ods++/server/vam/object/win/y_object_context.h"
#include "ods++/server/vam/vss/vss_manager.h"
#include "sup++/core/y_error.h"

namespace {

bool SameAttribute(const TiXmlElement& a, const TiXmlElement& b, const char* name) {
  const char* first = a.Attribute(name);
  const char* second = b.Attribute(name);
  return std::strcmp(first ? first : "", second ? second : "") == 0;
}

// The writer components of a later database go into the entry of the
// same writer and instance name, else in an entry of their own.
void MergeInto(TiXmlElement& merged, const TiXmlElement& document) {
  for (const TiXmlElement* writer = document.FirstChildElement("WRITER_COMPONENTS"); writer;
       writer = writer->NextSiblingElement("WRITER_COMPONENTS")) {
    bool matched = false;
    for (TiXmlElement* entry = merged.FirstChildElement("WRITER_COMPONENTS"); entry;
         entry = entry->NextSiblingElement("WRITER_COMPONENTS")) {
      if (!SameAttribute(*entry, *writer, "writerId") ||
          !SameAttribute(*entry, *writer, "instanceName"))
        continue;
      matched = true;
      for (const TiXmlElement* part = writer->FirstChildElement(); part;
           part = part->NextSiblingElement())
        entry->InsertEndChild(*part);
    }
    if (!matched) merged.InsertEndChild(*writer);
  }
}

// A database's backup components document. A requester of its own (not
// the job's) already holds the database's components when the container
// is sent, which may be before the database's snapshot, while its object
// XML is still empty or the last run's; else the document in that XML.
const TiXmlElement* DocumentOf(const std::shared_ptr<YObject>& child,
                               const YObjectBase::Context& own, TiXmlDocument& parsed) {
  auto* database = dynamic_cast<YVssObject*>(child.get());
  auto* job = dynamic_cast<YJobContext*>(own->m_jobContext);
  YVssManager* manager = database ? &database->VssMgr(own) : nullptr;
  if (manager && (!job || manager != &job->VssMgr()) && manager->IsInitializedForBackup()) {
    parsed.Parse(manager->SaveBackupComponentsDocument().c_str());
    const TiXmlElement* root = parsed.RootElement();
    if (root && std::strcmp(root->Value(), "BACKUP_COMPONENTS") == 0) return root;
  }
  const TiXmlElement* root = own->m_objectXml.RootElement();
  const TiXmlElement* holder = root ? root->FirstChildElement("BackupComponentsDocument") : nullptr;
  return holder ? holder->FirstChildElement("BACKUP_COMPONENTS") : nullptr;
}

TQ::YString FileNameOf(const TQ::YString& path) {
  const size_t slash = path.rfind('\\');
  return slash == std::string::npos ? path : TQ::YString(path.substr(slash + 1));
}

}  // namespace

void YExcContainer::PopulateObjectXml(const Context& context) {
  YVssContainer::PopulateObjectXml(context);
  if (!context->m_objectXml.RootElement()) return;
  TQ::YMutex::YLock lock = m_treeLock->Lock();
  AppendExchangeMetadata(context);
  MergeBackupComponents(context);
}

void YExcContainer::AppendExchangeMetadata(const Context& context) {
  TiXmlElement exchange("exchange");
  for (const auto& child : m_children) {
    if (!dynamic_cast<YVssObject*>(child.get())) continue;
    try {
      // A database whose context is no Exchange context yet has nothing
      // to record.
      auto database = std::dynamic_pointer_cast<YExcObjectContext>(
          context->m_jobContext->GetObjectContext(child));
      if (!database) continue;
      TiXmlElement metadata("exchangeMetadata");
      metadata.SetAttribute("edbLocationOriginal", database->edbPath.c_str());
      metadata.SetAttribute("edbFilenameOriginal", FileNameOf(database->edbFilePath).c_str());
      metadata.SetAttribute("logPathOriginal", database->logFolderPath.c_str());
      metadata.SetAttribute("logBaseName", database->logFilePrefix.c_str());
      metadata.SetAttribute("databaseName", database->powerShell->GetProperty("Name", 0).c_str());
      metadata.SetAttribute("databaseGuid", database->powerShell->GetProperty("Guid", 0).c_str());
      exchange.InsertEndChild(metadata);
    } catch (const TQ::YError& error) {
      Trace(VAM_EXCHANGE,
            "No Exchange metadata of " + child->GetLogDisplayName() + ": " + error.GetSummary());
    }
  }
  context->m_objectXml.RootElement()->InsertEndChild(exchange);
}

void YExcContainer::MergeBackupComponents(const Context& context) {
  for (const auto& child : m_children)
    if (child->GetObjectInfo()->m_perObjectSnapshot != 1) return;
  TiXmlElement* root = context->m_objectXml.RootElement();
  TiXmlElement* holder = root->FirstChildElement("BackupComponentsDocument");
  if (holder)
    holder->Clear();
  else
    holder = root->InsertEndChild(TiXmlElement("BackupComponentsDocument"))->ToElement();
  TiXmlElement* merged = nullptr;
  for (const auto& child : m_children) {
    try {
      const Context own = context->m_jobContext->GetObjectContext(child);
      TiXmlDocument parsed;
      const TiXmlElement* document = DocumentOf(child, own, parsed);
      if (!document) continue;
      if (!merged)
        merged = holder->InsertEndChild(*document)->ToElement();
      else
        MergeInto(*merged, *document);
    } catch (const TQ::YError& error) {
      Trace(VAM_EXCHANGE,
            "No backup components of " + child->GetLogDisplayName() + ": " + error.GetSummary());
    }
  }
}
