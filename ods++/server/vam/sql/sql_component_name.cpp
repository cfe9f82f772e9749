/*
 * Splits a component path into server, instance and database and joins the parts again, using
 * message catalogue texts for the default instance. Parsing fills in the default name when the
 * path has no instance, and ToString leaves that same name out, so a two-part path comes back
 * unchanged.
 */
#include "ods++/server/vam/sql/sql_component_name.h"

#include <cstring>

#include "ods++/server/vam/core/vam_driver.h"
#include "ods++/server/vam/vss/vss_component.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"
#include "sup/text/utf8_string.h"
#include "sup/trace/message_text.h"
#include "sup/trace/trace.h"

namespace {

const char kSource[] = "ods++/server/vam/sql/sql_component_name.cpp";

TQ::YString MessageText(uint32_t id) {
  // A missing message yields an empty string instead of building one from a null pointer.
  const char* text = SvcGetMessagePtr(id);
  return text ? TQ::YString(text) : TQ::YString();
}

}  // namespace

TQ::YString SqlDefaultInstanceName() { return MessageText(0x390031); }

TQ::YString SqlDefaultInstanceValueName() { return MessageText(0x390032); }

TQ::YString SqlNamedInstanceServicePrefix() { return MessageText(0x390033); }

bool IsSqlDefaultInstance(const TQ::YString& instance) {
  return Utf8icmp(instance.c_str(), SqlDefaultInstanceName().c_str()) == 0;
}

// The component is dereferenced at once, so it must not be null.
YSqlComponentName::YSqlComponentName(const std::shared_ptr<YComponent>& component)
    : YSqlComponentName(YSqlUtil::ParseComponentName(component->m_fullPath)) {}

TQ::YString YSqlComponentName::ToString() const {
  TQ::YString path = server + "\\";
  if (std::strcmp(instance.c_str(), SqlDefaultInstanceName().c_str()) != 0) path += instance + "\\";
  return path + database;
}

YSqlComponentName YSqlUtil::ParseComponentName(const TQ::YString& path) {
  const std::vector<TQ::YString> parts = path.Tokenize('\\');
  if (parts.size() < 2)
    TQ::YRaiseInfo(CRITICAL, 36, TQ::YERROR_KIND_STATUS, __LINE__, kSource,
                   "YSqlUtil::ParseComponentName",
                   (path + " parsed to less than two components.").c_str(), VamDriver());
  YSqlComponentName name;
  name.server = parts[0];
  // S\db gives server S, the default instance and database db.
  if (parts.size() == 2) {
    name.instance = SqlDefaultInstanceName();
    name.database = parts[1];
    return name;
  }
  name.instance = parts[1];
  name.database = parts[2];
  for (size_t i = 3; i < parts.size(); ++i) name.database += "\\" + parts[i];
  return name;
}
