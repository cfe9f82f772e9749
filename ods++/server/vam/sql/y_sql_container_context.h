// The SQL Server container's object context: a snapshot writer context
// with the map of the SQL Server instances registered on this machine by
// server name, which a restore uses to point a saved component at a
// server and an instance that exist here. Filled once while the context
// is made, read only afterwards; no lock.
#pragma once

#include <map>
#include <memory>
#include <set>

#include "ods++/server/vam/vss/vss_object_context.h"

class YVssObject;

class YSqlContainerContext : public YVssObjectContext {
 public:
  // Server and instance names, ordered byte for byte.
  using ServerInstanceMap = std::map<TQ::YString, std::set<TQ::YString>>;

  YSqlContainerContext(const std::shared_ptr<YVssObject>& object, YJobContextBase* jobContext);
  ~YSqlContainerContext() override;

  // server\instance of the first instance equal to the name without case,
  // in map order; with no such instance the first server and the name.
  // TQ::YError (CRITICAL, 36) for an empty map.
  TQ::YString GetInstancePath(const TQ::YString& instance) const;

  ServerInstanceMap serverInstanceMap;
};
