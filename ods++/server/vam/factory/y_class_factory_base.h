// The class factory's base: holds the catalogue root and knows the classes
// of the object model itself. The factory has no lock: the catalogue is
// built before other threads use it and never changes afterwards.
#pragma once

#include <memory>

#include "ods++/server/vam/object/y_object_info.h"
#include "sup++/core/y_base.h"

class YClassFactoryBase : public TQ::YBase {
 public:
  // The root starts as an empty record, so the factory always has one.
  YClassFactoryBase();
  ~YClassFactoryBase() override;

  // Replaces the root by a fresh record named "YRootContainer"; records
  // that objects already hold stay valid.
  virtual void BuildCatalogue();

  const std::shared_ptr<YObjectInfo>& GetCatalogueRoot() const { return m_root; }

 protected:
  std::shared_ptr<YObjectInfo> m_root;
};
