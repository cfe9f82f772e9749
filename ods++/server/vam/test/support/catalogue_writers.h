// A snapshot service whose writers match the catalogue: one writer per
// writer row below a container that makes a child per writer instance,
// its instance named as the row displays, so that the listing builds the
// tree the catalogue describes.
#pragma once

#include <cstdio>
#include <string>

#include "ods++/server/vam/core/y_vam_manager.h"
#include "ods++/server/vam/factory/win/y_class_factory.h"
#include "support/vss_service.h"

inline void AddCatalogueWriters(const YObjectInfo& record, std::string& xml, uint32_t& count) {
  for (const auto& child : record.m_children) {
    if (record.m_containerMode == 2 && !child->m_writerId.IsNull() &&
        !child->m_displayName.empty()) {
      char instance[40];
      std::snprintf(instance, sizeof instance, "c0c0c0c0-0000-0000-0000-%012x", ++count);
      const std::string classId = child->m_writerId.GetString().c_str();
      xml += " <writer classId=\"" + classId + "\" instanceId=\"" + instance + "\" name=\"" +
             child->m_displayName.c_str() + "\" instanceName=\"" + child->m_displayName.c_str() +
             "\"/>\n";
    }
    AddCatalogueWriters(*child, xml, count);
  }
}

// Writes the fixture and refreshes the manager's tree.
inline void ListCatalogueWriters(YVamManager& manager) {
  std::string xml = "<writers>\n";
  uint32_t count = 0;
  AddCatalogueWriters(*manager.GetClassFactory()->GetCatalogueRoot(), xml, count);
  WriteVssService(xml + "</writers>\n");
  manager.RefreshObjects(true);
}
