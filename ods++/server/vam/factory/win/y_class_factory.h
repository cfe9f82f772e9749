// The Windows class factory: builds the Windows catalogue and knows the
// Windows object classes by name.
#pragma once

#include "ods++/server/vam/factory/y_class_factory_base.h"

// The Windows generation the source set is compiled for (major << 8 |
// minor): 0x600 for 6.0 and later, 0x502 and 0x501 for the older builds.
#ifndef KT_VAM_WINVER
#define KT_VAM_WINVER 0x600
#endif

class YClassFactory : public YClassFactoryBase {
 public:
  YClassFactory();
  ~YClassFactory() override;

  // The base build, then the rows below the root for the running OS
  // version (SvcGetOSVersion); "ExchangePerObjectSnapshot" is read once.
  void BuildCatalogue() override;
  // The Windows classes by name, then the base's.
  std::shared_ptr<YObject> InstantiateObject_Internal(
      const std::shared_ptr<YObject>& parent, const std::shared_ptr<YObjectInfo>& record) override;

  // The first record, depth first below the root, of this writer; a
  // writer's container comes before its objects. TQ::YError 64 when none.
  std::shared_ptr<YObjectInfo> FindObject(const TQ::YWinUtil::YWinGuid& writerId);
};
