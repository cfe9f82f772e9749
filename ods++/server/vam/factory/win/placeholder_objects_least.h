// The object classes the factory makes by name whose own behaviour comes
// later: each is a file object with the base behaviour. Those backed by a
// snapshot writer (a writer id or a container mode) are snapshot writer
// objects, so that type tests on them hold already.
#pragma once

#include "ods++/server/vam/object/win/y_object.h"
#include "ods++/server/vam/vss/vss_object_least.h"

#define KT_PLACEHOLDER_OBJECT(name, base)                                                  \
  class name : public base {                                                               \
   public:                                                                                 \
    name(const std::shared_ptr<YObject>& parent, const std::shared_ptr<YObjectInfo>& info) \
        : base(parent, info) {}                                                            \
  }

KT_PLACEHOLDER_OBJECT(YEvtLogObject, YObject);
#include "ods++/server/vam/dr/y_dr_object.h"  // built
KT_PLACEHOLDER_OBJECT(YOsFilterObject, YObject);
KT_PLACEHOLDER_OBJECT(YVssEvtObject, YVssObject);
KT_PLACEHOLDER_OBJECT(YAcdLwObject, YVssObject);
KT_PLACEHOLDER_OBJECT(YHyperVObject, YVssObject);
KT_PLACEHOLDER_OBJECT(YExcMBDBObject, YVssObject);
KT_PLACEHOLDER_OBJECT(YExcPubFolderDBObject, YVssObject);
KT_PLACEHOLDER_OBJECT(YAcdObject, YVssObject);
KT_PLACEHOLDER_OBJECT(YFrsObject, YVssObject);
KT_PLACEHOLDER_OBJECT(YDfsObject, YVssObject);
KT_PLACEHOLDER_OBJECT(YRegistryObject, YVssObject);
KT_PLACEHOLDER_OBJECT(YComObject, YVssObject);
KT_PLACEHOLDER_OBJECT(YBootCfgObject, YVssObject);
KT_PLACEHOLDER_OBJECT(YSysFileObject, YVssObject);
KT_PLACEHOLDER_OBJECT(YSqlObject, YVssObject);
KT_PLACEHOLDER_OBJECT(YVssContainer, YVssObject);
KT_PLACEHOLDER_OBJECT(YFrsContainer, YVssObject);
KT_PLACEHOLDER_OBJECT(YDfsContainer, YVssObject);
KT_PLACEHOLDER_OBJECT(YHyperVContainer, YVssObject);
KT_PLACEHOLDER_OBJECT(YAcdLwContainer, YVssObject);
KT_PLACEHOLDER_OBJECT(YExcContainer, YVssObject);
KT_PLACEHOLDER_OBJECT(YExcRepContainer, YVssObject);
KT_PLACEHOLDER_OBJECT(YSysStateContainer, YVssObject);
KT_PLACEHOLDER_OBJECT(YSqlContainer, YVssObject);
KT_PLACEHOLDER_OBJECT(YSqlContainerInstance, YVssObject);
KT_PLACEHOLDER_OBJECT(YDedupObject, YVssObject);

#undef KT_PLACEHOLDER_OBJECT
