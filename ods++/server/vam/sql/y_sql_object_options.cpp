// The restore options of a SQL Server database: its files at the backed-up
// place, from the configuration and from the SQL Server container's object
// XML, and the "SqlRestore" options the server set on the container.
#include <tinyxml.h>

#include "ods++/server/vam/core/vam_driver.h"
#include "ods++/server/vam/core/y_job_context_base.h"
#include "ods++/server/vam/object/win/y_object_context.h"
#include "ods++/server/vam/sql/sql_component_name.h"
#include "ods++/server/vam/sql/y_sql_object.h"
#include "ods++/server/vam/sql/y_sql_object_context.h"
#include "ods++/server/vam/vss/vss_object_context.h"
#include "sup++/config/y_profile.h"
#include "sup++/core/y_raise.h"
#include "sup++/trace/y_log_base.h"
#include "sup++/util/number_string.h"
#include "sup++/util/path_util.h"
#include "sup++/win/class_trace.h"
#include "sup/core/global_objects.h"
#include "sup/text/utf8_string.h"
#include "sup/trace/trace.h"

namespace {

const char kSource[] = "ods++/server/vam/sql/y_sql_object_options.cpp";
const char kOptionType[] = "SqlRestore";
constexpr uint32_t kNoComponents = 12014;

// TinyXML returns null for an absent attribute; here that becomes empty text, so callers can't
// tell a missing attribute from an empty one.
TQ::YString AttributeOf(const TiXmlElement* element, const char* name) {
  const char* value = element->Attribute(name);
  return TQ::YString(value ? value : "");
}

// (folder without trailing backslashes, file name) of a full path.
std::pair<TQ::YString, TQ::YString> SplitFilePath(const TQ::YString& path) {
  // C:\Data\a.mdf is split into C:\Data and a.mdf. A text without a backslash is taken as a bare
  // file name with an empty folder.
  const size_t last = path.rfind('\\');
  if (last == std::string::npos) return {TQ::YString(), path};
  return {TQ::YUtil::RemovePathSep(TQ::YString(path.substr(0, last)), "\\"),
          TQ::YString(path.substr(last + 1))};
}

// The name is quoted into the writer's option text: a quote would end it
// and let the rest pose as further options.
bool IsQuotableName(const TQ::YString& name) {
  // The unsigned type matters: in a signed char the bytes of a non-ASCII UTF-8 letter are
  // negative, would fall below 0x20 and get the name refused. An empty name passes, as it stands
  // for no new name.
  for (const unsigned char c : name)
    if (c == '"' || c < 0x20 || c == 0x7f) return false;
  return true;
}

}  // namespace

// Climbs two levels, from the database to its instance and on to the container above it. The
// result is null when a level is missing or the context is of another kind, so each caller has to
// test it. The pointer is borrowed and must not be deleted.
YVssObjectContext* YSqlObject::SqlContainerContext(const Context& context) {
  const std::shared_ptr<YObject> instance = GetParentObject();
  const std::shared_ptr<YObject> container = instance ? instance->GetParentObject() : nullptr;
  if (!container) return nullptr;
  // Held by the job, which keeps it while the database's context lives.
  return dynamic_cast<YVssObjectContext*>(context->m_jobContext->GetObjectContext(container).get());
}

void YSqlObject::LoadOptionsDocument(const std::shared_ptr<YSqlObjectContext>& context) {
  static const char kFunction[] = "YSqlObject::LoadOptionsDocument";
  YVssObjectContext* options = SqlContainerContext(context);
  if (!options)
    TQ::YRaiseInfo(CRITICAL, 36, TQ::YERROR_KIND_STATUS, __LINE__, kSource, kFunction,
                   "SqlObject::LoadOptionsDocument failed to cast to vss context", VamDriver());

  // Each step tolerates a null from the one before, so a missing root, list or first entry all end
  // in the one error below.
  const TiXmlElement* root = options->m_objectXml.RootElement();
  const TiXmlElement* components = root ? root->FirstChildElement("Components") : nullptr;
  const TiXmlElement* first = components ? components->FirstChildElement("Component") : nullptr;
  if (!first)
    TQ::YRaise(CRITICAL, kNoComponents, TQ::YERROR_KIND_STATUS, __LINE__, kSource, kFunction,
               VamDriver());
  const TQ::YString database = GetDisplayName();
  const TQ::YString instanceName = GetParentObject()->GetDisplayName();
  const TiXmlElement* own = nullptr;
  // Stops at the first entry whose database and instance both match without regard to case.
  // Comparing the parsed parts keeps databases of the same name in two instances apart.
  for (const TiXmlElement* element = first; element && !own;
       element = element->NextSiblingElement("Component")) {
    const YSqlComponentName name = YSqlUtil::ParseComponentName(AttributeOf(element, "name"));
    if (Utf8icmp(name.database.c_str(), database.c_str()) == 0 &&
        Utf8icmp(name.instance.c_str(), instanceName.c_str()) == 0)
      own = element;
  }

  // With no matching entry the file list gets nothing, not even the configured files, but the
  // restore options further down are still read.
  if (own) {
    TQ::YProfile profile;
    const TQ::YString listed = profile.GetString("Microsoft SQL", "FileDescriptors", "");
    size_t start = 0;
    // The bound includes the size so that the last piece is handled like the others. For "a,b" of
    // size 3 the pieces end at 1 and 3, and start goes 0, 2, 4, which ends the loop. Empty pieces,
    // as in "a,,b" or an empty setting, add nothing.
    while (start <= listed.size()) {
      size_t end = listed.find(',', start);
      if (end == std::string::npos) end = listed.size();
      if (end > start)
        context->databaseFiles.push_back(
            SplitFilePath(TQ::YString(listed.substr(start, end - start))));
      start = end + 1;
    }
    const TiXmlElement* file = own->FirstChildElement("FileElement");
    // The individual file entries take precedence; the single mdf and ldf pair is read only when
    // there are none, so no file is listed from both.
    if (file) {
      for (; file; file = file->NextSiblingElement("FileElement"))
        context->databaseFiles.emplace_back(AttributeOf(file, "path"),
                                            AttributeOf(file, "fileSpec"));
    } else {
      context->databaseFiles.emplace_back(AttributeOf(own, "mdfPath"),
                                          AttributeOf(own, "mdfFileSpec"));
      context->databaseFiles.emplace_back(AttributeOf(own, "ldfPath"),
                                          AttributeOf(own, "ldfFileSpec"));
    }
  }

  // An unset option gives 0, which is IN_PLACE. The number is stored without a range check.
  context->destinationType = options->GetObjectOptionNumber(kOptionType, "destinationType", 0);
  const TQ::YString newName = options->GetObjectOption(kOptionType, "databaseName", "");
  // Tested before it is stored, because AddRestoreComponent puts the stored name between double
  // quotes in the writer's restore option.
  if (!IsQuotableName(newName))
    TQ::YRaiseInfo(CRITICAL, 36, TQ::YERROR_KIND_STATUS, __LINE__, kSource, kFunction,
                   "The new database name holds a double quote or a control character",
                   VamDriver());
  context->newDatabaseName = newName;
  context->instanceName = options->GetObjectOption(kOptionType, "instanceName", "");
  // The later path option wins over the earlier ones.
  TQ::YString path;
  // Each lookup gets the path found so far as its default. With mdfPath D:\A, no ldfPath and
  // altPath E:\B the path goes D:\A, D:\A, E:\B; with mdfPath alone it stays D:\A. With none set
  // it is empty, which means no new folder.
  for (const char* name : {"mdfPath", "ldfPath", "altPath"})
    path = TQ::YUtil::ConvertToOsPathSep(options->GetObjectOption(kOptionType, name, path));
  context->newRestorePath = path;

  TQ::YLogBase* log = SvcGetGlobalLogger();
  // The context's output leaves its last line open, so the line end is added here.
  if (log && TQ::ClassTraceOn(SQL))
    *log << TQ::YLogPrefix(TQ::YUtil::GetClassNameFromTypeInfo(typeid(*this)))
         << "Sql Options: " << *context << TQ::YLogTypes::ENDL;
}
