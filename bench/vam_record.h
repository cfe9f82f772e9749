// The catalogue record and the object of a plain volume agent object for
// the benchmarks that run the object model in process.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "ods++/server/vam/object/win/y_object.h"
#include "ods++/server/vam/object/win/y_object_context.h"
#include "sup/config/path_map.h"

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

// Gives the context an empty file index of the name in C:\db of the
// benchmark's machine (its root on the host given).
inline void VamBenchFileIndex(YObjectContext& context, const std::filesystem::path& machine,
                              const std::string& name) {
  const std::filesystem::path folder = machine / "C" / "db";
  std::filesystem::create_directories(folder);
  SvcSetPathMap(PATHDATABASE, "C:\\db");
  std::error_code ignored;
  std::filesystem::remove(folder / (name + ".db"), ignored);
  context.m_fileIndex = std::make_shared<YVamDatabase>(name.c_str(), [](const TQ::YString&) {});
}
