#include "ods++/server/vam/dr/y_dr_object.h"

#include "ods++/server/vam/dr/y_dr_object_context.h"
#include "ods++/server/vam/dr/y_driver_info_least.h"
#include "sup++/core/y_error.h"
#include "sup/core/status.h"

namespace {

// Every context of this object is one CreateObjectContext made.
YDrObjectContext& DrContext(const YObjectBase::Context& context) {
  auto* dr = dynamic_cast<YDrObjectContext*>(context.get());
  if (!dr)
    TQ::YRaise(CRITICAL, SVC_BAD_ARGUMENT, TQ::YERROR_KIND_STATUS, __LINE__,
               "ods++\\server\\vam\\dr\\YDrObject", "YDrObject::DrContext");
  return *dr;
}

}  // namespace

YObjectBase::Context YDrObject::CreateObjectContext(YJobContextBase* job) {
  return std::make_shared<YDrObjectContext>(GetObjectPtr(job), job);
}

void YDrObject::BackupInitialize(const Context& context) {
  YDrObjectContext& dr = DrContext(context);
  dr.m_serverInfoManager.LoadFromSystem(dr.m_serverInfo);
  YDriverInfo::ApplyToDriverClasses(
      [this, &context](const TQ::YString& path) { AddFileToBackup(context, path); });
  // Last, so that the driver files get the mount-point check and a file
  // offered by several devices is backed up once.
  YObject::BackupInitialize(context);
}

void YDrObject::PopulateObjectXml(const Context& context) {
  YObject::PopulateObjectXml(context);
  YDrObjectContext& dr = DrContext(context);
  // Without a root element the generic step wrote nothing either.
  if (TiXmlElement* root = dr.m_objectXml.RootElement())
    dr.m_serverInfoManager.SaveToXmlNode(dr.m_serverInfo, root);
}
