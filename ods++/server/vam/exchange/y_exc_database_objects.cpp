#include "ods++/server/vam/exchange/y_exc_database_objects.h"

#include "ods++/server/vam/exchange/y_exc_object_context.h"

YExcMBDBObject::YExcMBDBObject(const std::shared_ptr<YObject>& parent,
                               const std::shared_ptr<YObjectInfo>& info)
    : YExcObject(parent, info) {}

YExcMBDBObject::~YExcMBDBObject() {}

YObjectBase::Context YExcMBDBObject::CreateObjectContext(YJobContextBase* job) {
  return std::make_shared<YExcObjectContext>(GetVssObjectPtr(job), job);
}

void YExcMBDBObject::GetStatus(YMgd::YPowerShell& runner, const TQ::YString& identity) {
  RunStatusQuery(runner, "Get-MailboxDatabase", identity);
}

YExcPubFolderDBObject::YExcPubFolderDBObject(const std::shared_ptr<YObject>& parent,
                                             const std::shared_ptr<YObjectInfo>& info)
    : YExcObject(parent, info) {}

YExcPubFolderDBObject::~YExcPubFolderDBObject() {}

YObjectBase::Context YExcPubFolderDBObject::CreateObjectContext(YJobContextBase* job) {
  return std::make_shared<YExcObjectContext>(GetVssObjectPtr(job), job);
}

void YExcPubFolderDBObject::GetStatus(YMgd::YPowerShell& runner, const TQ::YString& identity) {
  RunStatusQuery(runner, "Get-PublicFolderDatabase", identity);
}
