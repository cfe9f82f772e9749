// A volume agent manager for one test (named "Vam60", its catalogue
// built) and test objects whose behaviour a test
// chooses.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ods++/server/vam/core/y_vam_manager.h"
#include "ods++/server/vam/factory/win/y_class_factory.h"
#include "ods++/server/vam/object/win/y_object.h"
#include "sup/core/handle_table.h"
#include "sup/core/lock_record.h"
#include "sup/thread/thread.h"

class ManagerScope {
 public:
  ManagerScope() {
    manager_.GetClassFactory()->BuildCatalogue();
    std::strcpy(manager_->name, "Vam60");
  }
  ~ManagerScope() { VamManager = nullptr; }
  ManagerScope(const ManagerScope&) = delete;
  ManagerScope& operator=(const ManagerScope&) = delete;

  YVamManager& manager() { return manager_; }
  YClassFactory& factory() { return *manager_.GetClassFactory(); }

  // Whether the calling thread holds the tree lock.
  bool TreeLockHeldHere() {
    _tagSYSSEM* record = nullptr;
    if (SvcGetPointer(HANDLE_TYPE_SEM, manager_.GetTreeLock().GetHandle(), &record) != 0)
      return false;
    const bool held = record->owner == SvcGetCurrentThreadIdEx() && record->recursion > 0;
    SvcPutPointer(HANDLE_TYPE_SEM, manager_.GetTreeLock().GetHandle(), &record);
    return held;
  }

 private:
  YVamManager manager_;
};

// The display names of the parent's children, in order.
inline std::vector<std::string> ChildNames(const std::shared_ptr<YObject>& parent) {
  std::vector<std::string> names;
  parent->ForEachObject(
      [&](std::shared_ptr<YObject> child) { names.push_back(child->GetDisplayName().c_str()); },
      false);
  return names;
}

// A record of the given class id and display name.
inline std::shared_ptr<YObjectInfo> TestRecord(uint32_t classId, const char* name) {
  auto record = std::make_shared<YObjectInfo>();
  record->m_classId = classId;
  record->m_displayName = name;
  record->m_className = "YTestObject";
  return record;
}

// An object whose PopulateObject and destructor a test may replace.
class TestObject : public YObject {
 public:
  TestObject(const std::shared_ptr<YObject>& parent, const std::shared_ptr<YObjectInfo>& info)
      : YObject(parent, info) {}
  ~TestObject() override {
    if (onDestroy) onDestroy();
  }
  void PopulateObject(_tagDTBOBJECT& record) override {
    if (onPopulate) onPopulate();
    YObject::PopulateObject(record);
  }
  // Children are added by the tests themselves.
  void InstantiateObjects() override {}

  std::function<void()> onPopulate;
  std::function<void()> onDestroy;
};

inline std::shared_ptr<TestObject> MakeChild(const std::shared_ptr<YObject>& parent,
                                             const char* name) {
  auto child = std::make_shared<TestObject>(parent, TestRecord(1815, name));
  if (parent) parent->AddObject(child);
  return child;
}
