// The SQL Server writer names a database component by its logical path,
// server or server\instance, and its name, the database. These are the
// parsed form of such a path and the catalogue texts that stand for the
// default instance.
#pragma once

#include <memory>

#include "sup++/text/y_string.h"

class YComponent;

// The name the default instance is shown and compared under (an instance
// equal to it without case is the default instance).
TQ::YString SqlDefaultInstanceName();
// The default instance's value name below "Instance Names\SQL" and its
// service name.
TQ::YString SqlDefaultInstanceValueName();
// The service name of a named instance: this text, then the instance.
TQ::YString SqlNamedInstanceServicePrefix();
// Whether the name stands for the default instance (without case).
bool IsSqlDefaultInstance(const TQ::YString& instance);

struct YSqlComponentName {
  YSqlComponentName() = default;
  // The component's full path parsed (YSqlUtil::ParseComponentName).
  explicit YSqlComponentName(const std::shared_ptr<YComponent>& component);

  // server\instance\database; without the instance part when the instance
  // is the default-instance name byte for byte.
  TQ::YString ToString() const;

  TQ::YString server;
  TQ::YString instance;
  TQ::YString database;  // may hold backslashes itself
};

namespace YSqlUtil {
// Splits at backslashes, empty parts dropped: server, then for two parts
// the default instance and the database, for more the instance and the
// rest joined as the database. TQ::YError (CRITICAL, 36) for fewer than
// two parts.
YSqlComponentName ParseComponentName(const TQ::YString& path);
}  // namespace YSqlUtil
