// The class factory's base: holds the catalogue root and knows the classes
// of the object model itself. The factory has no lock: the catalogue is
// built before other threads use it and never changes afterwards.
#pragma once

#include <memory>

#include "ods++/server/vam/object/y_object_info.h"
#include "sup++/core/y_base.h"

class YObject;
class YRootContainer;
struct _tagDTBOBJECT;

class YClassFactoryBase : public TQ::YBase {
 public:
  // The root starts as an empty record, so the factory always has one.
  YClassFactoryBase();
  ~YClassFactoryBase() override;

  // The root object made from the root record; empty when that record
  // makes another class. Fails (36) before BuildCatalogue.
  virtual std::shared_ptr<YRootContainer> CreateRootContainer();
  // Replaces the root by a fresh record named "YRootContainer"; records
  // that objects already hold stay valid.
  virtual void BuildCatalogue();
  // Makes the object of the record's class: TQ::YError 36 for a record
  // with flag 0x02 or a class name this factory does not know.
  virtual std::shared_ptr<YObject> InstantiateObject_Internal(
      const std::shared_ptr<YObject>& parent, const std::shared_ptr<YObjectInfo>& record);

  // Makes, initialises and (with a name) names the object; any failure
  // passes to the caller and the object is released.
  std::shared_ptr<YObject> InstantiateObject(const std::shared_ptr<YObject>& parent,
                                             const std::shared_ptr<YObjectInfo>& record,
                                             const char* name);
  // The object of a catalog object record, by its class id and subclass
  // id: TQ::YError 12015 when the catalogue has no such row, 36 when the
  // record's name does not end within the record.
  std::shared_ptr<YObject> InstantiateObject(const std::shared_ptr<YObject>& parent,
                                             const _tagDTBOBJECT& record);

  const std::shared_ptr<YObjectInfo>& GetCatalogueRoot() const { return m_root; }

 protected:
  // The first record below the root, in depth-first pre-order, that the
  // test accepts; null when none does.
  template <typename Test>
  static std::shared_ptr<YObjectInfo> FindRecord(const YObjectInfo& record, const Test& test) {
    for (const auto& child : record.m_children) {
      if (test(*child)) return child;
      if (auto found = FindRecord(*child, test)) return found;
    }
    return nullptr;
  }

  std::shared_ptr<YObjectInfo> m_root;
};
