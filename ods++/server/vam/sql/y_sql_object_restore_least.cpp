// The restore side of the SQL Server databases, not yet built: a restore
// job adds the bound components as every snapshot writer object does,
// with no redirection to another instance, name or folder.
#include "ods++/server/vam/sql/y_sql_object.h"

void YSqlObject::AddRestoreComponents(const Context& context) {
  YVssObject::AddComponents(context);
}

void YSqlObject::AddRestoreComponent(const Context& context,
                                     const std::shared_ptr<YComponent>& component) {
  YVssObject::AddComponent(context, component);
}
