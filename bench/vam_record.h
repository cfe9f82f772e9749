// The catalogue record and the object of a plain volume agent object for
// the benchmarks that run the object model in process.
#pragma once

#include <memory>

#include "ods++/server/vam/object/win/y_object.h"

inline std::shared_ptr<YObjectInfo> VamBenchRecord(const char* name) {
  auto record = std::make_shared<YObjectInfo>();
  record->m_classId = 1815;
  record->m_displayName = name;
  record->m_className = "YObject";
  return record;
}

// An object without children of its own.
class VamBenchObject : public YObject {
 public:
  using YObject::YObject;
  void InstantiateObjects() override {}
};
