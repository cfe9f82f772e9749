// One writer of the scripted snapshot service's writers.xml: its class id,
// an instance id made of the prefix's eight hex digits and the number, the
// instance name and the component elements.
#pragma once

#include <cstdio>
#include <string>

inline std::string WriterXml(const char* classId, const char* idPrefix, int instance,
                             const std::string& instanceName, const std::string& components = "") {
  char id[40];
  std::snprintf(id, sizeof id, "%.8s-0000-0000-0000-%012d", idPrefix, instance);
  return std::string(" <writer classId=\"") + classId + "\" instanceId=\"" + id +
         "\" name=\"W\" instanceName=\"" + instanceName + "\">" + components + "</writer>\n";
}
