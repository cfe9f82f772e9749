/*
 * Resolves an instance name to a server\instance path by searching the map that YSqlContainer
 * fills from the registry.
 */
#include "ods++/server/vam/sql/y_sql_container_context.h"

#include "ods++/server/vam/core/vam_driver.h"
#include "ods++/server/vam/vss/vss_object.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"
#include "sup++/util/path_util.h"
#include "sup/text/utf8_string.h"
#include "sup/trace/trace.h"

namespace {
const char kSource[] = "ods++/server/vam/sql/y_sql_container_context.cpp";
}

YSqlContainerContext::YSqlContainerContext(const std::shared_ptr<YVssObject>& object,
                                           YJobContextBase* jobContext)
    : YVssObjectContext(object, jobContext) {}

YSqlContainerContext::~YSqlContainerContext() {}

// The result carries the registered spelling: with HOST holding Sales, "SALES" gives HOST\Sales,
// while an unregistered "Dev" gives HOST\Dev.
TQ::YString YSqlContainerContext::GetInstancePath(const TQ::YString& instance) const {
  for (const auto& server : serverInstanceMap)
    for (const TQ::YString& name : server.second)
      if (Utf8icmp(name.c_str(), instance.c_str()) == 0)
        return TQ::YUtil::AppendPathSep(server.first, "\\") + name;
  // Must precede the use of begin() below. The map is also empty when the context was made without
  // a task.
  if (serverInstanceMap.empty())
    TQ::YRaiseInfo(CRITICAL, 36, TQ::YERROR_KIND_STATUS, __LINE__, kSource,
                   "YSqlContainerContext::GetInstancePath",
                   "Failed to find any sql instances installed", VamDriver());
  return TQ::YUtil::AppendPathSep(serverInstanceMap.begin()->first, "\\") + instance;
}
