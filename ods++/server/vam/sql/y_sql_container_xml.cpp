// The SQL Server container's object XML: the selected databases' file
// groups at backup ("Components"), and at restore the saved backup
// components document trimmed to the selected instances and pointed at
// this machine's servers and instances.
#include <tinyxml.h>

#include <list>
#include <vector>

#include "ods++/server/vam/core/vam_driver.h"
#include "ods++/server/vam/core/y_job_context_base.h"
#include "ods++/server/vam/object/win/y_object_context.h"
#include "ods++/server/vam/sql/sql_component_name.h"
#include "ods++/server/vam/sql/y_sql_container.h"
#include "ods++/server/vam/sql/y_sql_container_context.h"
#include "ods++/server/vam/sql/y_sql_object.h"
#include "ods++/server/vam/vss/vss_manager.h"
#include "ods++/server/vam/vss/vss_object_context.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"
#include "sup++/util/path_util.h"
#include "sup/text/utf8_string.h"
#include "sup/trace/trace.h"

namespace {

const char kSource[] = "ods++/server/vam/sql/y_sql_container_xml.cpp";
// Compared without case against the writerId attribute of the saved document.
const char kSqlWriter[] = "a65faa63-5ea8-4ebc-9dbd-a0c4db26912a";
constexpr uint32_t kNoComponents = 12014;
// Must equal the sub class id that YSqlContainerInstance::PopulateObject writes; otherwise
// LoadObjectXml recognizes no selected instance and keeps the components of all of them.
constexpr uint16_t kInstanceSubClassId = 11;

// TinyXML returns null for a missing attribute, which must not reach a string constructor or a
// comparison. The pointer belongs to the element and is good only while the element and that
// attribute's value stay unchanged.
const char* Attribute(const TiXmlElement* element, const char* name) {
  const char* value = element->Attribute(name);
  return value ? value : "";
}

// The logical path, one backslash, the component name.
TQ::YString ComponentPath(const TiXmlElement* element) {
  // The logical path HOST\SALES and the component name Orders give HOST\SALES\Orders, the form in
  // which databases and file groups are compared.
  return TQ::YUtil::AppendPathSep(TQ::YString(Attribute(element, "logicalPath")), "\\") +
         Attribute(element, "componentName");
}

// Takes the caller's line and function, so the error names the check that failed and not this
// helper. A null info raises the error without a text.
[[noreturn]] void Fail(uint32_t code, uint32_t line, const char* function, const char* info) {
  if (info)
    TQ::YRaiseInfo(CRITICAL, code, TQ::YERROR_KIND_STATUS, line, kSource, function, info,
                   VamDriver());
  TQ::YRaise(CRITICAL, code, TQ::YERROR_KIND_STATUS, line, kSource, function, VamDriver());
}

}  // namespace

// Backup.

void YSqlContainer::PopulateObjectXml(const Context& context) {
  static const char kFunction[] = "YSqlContainer::PopulateObjectXml";
  YVssContainer::PopulateObjectXml(context);
  // Only a check of the context's type; the cast pointer itself is not needed.
  if (!dynamic_cast<YVssObjectContext*>(context.get()))
    Fail(36, __LINE__, kFunction,
         "SqlContainer::PopulateObjectXml, failed to cast to vss object context");
  YVssManager& manager = VssMgr(context);
  const std::shared_ptr<YWriter> writer = manager.FindWriterById(GetWriterId());
  TiXmlDocument metadata;
  // The parser copies the text into its own nodes, so the temporary string may end with this
  // statement. The element pointers below point into metadata and live as long as it does.
  metadata.Parse(manager.GetCurrentWriterMetadataDocument(writer).c_str());
  const TiXmlElement* root = metadata.FirstChildElement("WRITER_METADATA");
  if (!root) Fail(36, __LINE__, kFunction, "Failed to locate WRITER_METADATA");
  const TiXmlElement* locations = root->FirstChildElement("BACKUP_LOCATIONS");
  if (!locations) Fail(36, __LINE__, kFunction, "Failed to locate BACKUP_LOCATIONS");
  // Demanded even when no database is selected: metadata without a single group is an error, while
  // a group that matches nothing is simply left out.
  if (!locations->FirstChildElement("FILE_GROUP"))
    Fail(36, __LINE__, kFunction, "Failed to locate first FILE_GROUP");

  // The selected databases' names once, not once for every file group.
  std::vector<TQ::YString> databases;
  // The selection may hold other kinds of objects; the cast picks out the databases. Their mapped
  // names are full paths, comparable with ComponentPath.
  for (const auto& object : context->m_jobContext->GetSelectedObjectList())
    if (auto* database = dynamic_cast<YSqlObject*>(object.get()))
      databases.push_back(database->MapComponentName(context));

  TiXmlElement components("Components");
  for (const TiXmlElement* group = locations->FirstChildElement("FILE_GROUP"); group;
       group = group->NextSiblingElement("FILE_GROUP")) {
    const TQ::YString path = ComponentPath(group);
    for (const TQ::YString& database : databases) {
      if (Utf8icmp(database.c_str(), path.c_str()) != 0) continue;
      TiXmlElement component("Component");
      component.SetAttribute("name", path.c_str());
      // Each FILE_LIST becomes one FileElement. The metadata spells the attribute "filespec", the
      // saved XML "fileSpec"; XML names are case-sensitive, so a reader must use the right one. A
      // missing attribute is saved as an empty text.
      for (const TiXmlElement* list = group->FirstChildElement("FILE_LIST"); list;
           list = list->NextSiblingElement("FILE_LIST")) {
        TiXmlElement file("FileElement");
        file.SetAttribute("path", Attribute(list, "path"));
        file.SetAttribute("fileSpec", Attribute(list, "filespec"));
        // InsertEndChild stores a copy. An element must therefore be complete before it is
        // inserted: the file with its attributes here, the component with its files below, and the
        // whole list last.
        component.InsertEndChild(file);
      }
      components.InsertEndChild(component);
    }
  }
  // An object XML without a root element gets no list and raises no error. With a root, the list
  // is added even if it is empty.
  if (TiXmlElement* objectRoot = context->m_objectXml.RootElement())
    objectRoot->InsertEndChild(components);
}

// Restore.

void YSqlContainer::LoadObjectXml(const Context& context) {
  static const char kFunction[] = "YSqlContainer::LoadObjectXml";
  YObjectBase::LoadObjectXml(context);
  if (context->m_jobContext->IsModeBackup()) return;
  // All pointers from here on lead into the context's own document, so the removals and renamings
  // below change it in place.
  TiXmlElement* root = context->m_objectXml.RootElement();
  // A missing level passes null down the chain, so the one check after it covers the root, the
  // holder, the document and the writer.
  TiXmlElement* holder = root ? root->FirstChildElement("BackupComponentsDocument") : nullptr;
  TiXmlElement* document = holder ? holder->FirstChildElement("BACKUP_COMPONENTS") : nullptr;
  TiXmlElement* writer = document ? document->FirstChildElement("WRITER_COMPONENTS") : nullptr;
  if (!writer) Fail(kNoComponents, __LINE__, kFunction, nullptr);
  // A writer without a writerId compares as an empty text and is passed over.
  while (writer && Utf8icmp(Attribute(writer, "writerId"), kSqlWriter) != 0)
    writer = writer->NextSiblingElement("WRITER_COMPONENTS");
  if (!writer) Fail(kNoComponents, __LINE__, kFunction, "Error finding components for SQL Writer");

  const std::list<std::shared_ptr<YObject>> selected =
      context->m_jobContext->GetSelectedObjectList();
  TiXmlElement* next = nullptr;
  for (TiXmlElement* component = writer->FirstChildElement("COMPONENT"); component;
       component = next) {
    // Fetched before the component can be removed, because RemoveChild deletes the node and its
    // sibling link with it.
    next = component->NextSiblingElement("COMPONENT");
    const YSqlComponentName name = YSqlUtil::ParseComponentName(ComponentPath(component));
    // Kept when no instance container is selected, or its own is.
    bool keep = true;
    // With the instances SALES and HR selected, a component of HR fails on the first, matches the
    // second and stays; one of DEV fails on both and is removed. Selected objects of other kinds
    // do not affect the result.
    for (const auto& object : selected) {
      if (object->GetSubClassId() != kInstanceSubClassId) continue;
      keep = Utf8icmp(object->GetDisplayName().c_str(), name.instance.c_str()) == 0;
      if (keep) break;
    }
    if (!keep) {
      // Traced before the removal, since the text is read from the element itself.
      Trace(SQL, TQ::YString("Removing ") + Attribute(component, "logicalPath") +
                     " from backup components doc because it is not selected for restore");
      writer->RemoveChild(component);
      continue;
    }
    // The selection above was tested with the saved instance name; only the search below uses the
    // target, so a redirected instance is still selected by its old name.
    const TQ::YString target =
        context->GetObjectOption("SqlRestore", "instanceName", name.instance);
    auto* containerContext = dynamic_cast<YSqlContainerContext*>(context.get());
    if (!containerContext)
      Fail(36, __LINE__, kFunction,
           "SqlContainer::LoadObjectXml, failed to cast to container context");
    // Servers are tried in map order and the first with a matching instance wins. If none has one,
    // the component keeps its saved logical path.
    for (const auto& server : containerContext->serverInstanceMap) {
      const TQ::YString* found = nullptr;
      for (const TQ::YString& instance : server.second)
        if (Utf8icmp(instance.c_str(), target.c_str()) == 0) {
          found = &instance;
          break;
        }
      if (!found) continue;
      // The default instance is addressed by the server name alone, a named one by server\instance
      // in the registered spelling. With HOST holding Sales, the target "SALES" gives HOST\Sales.
      // The componentName attribute, and so the database's name, is left as saved.
      if (IsSqlDefaultInstance(target)) {
        component->SetAttribute("logicalPath", server.first.c_str());
        Trace(SQL, "Renaming vss component: " + target + " to " + server.first +
                       " for default instance.");
      } else {
        const TQ::YString path = server.first + "\\" + *found;
        component->SetAttribute("logicalPath", path.c_str());
        Trace(SQL, "Renaming vss component: " + target + " to " + path + " for named instance.");
      }
      break;
    }
  }
}
