// The scripted snapshot service's writers.xml with the registry writer
// alone: one component of the five config hives of C:\Windows\System32.
#pragma once

#include <string>

inline std::string RegistryWriterXml() {
  std::string files;
  for (const char* hive : {"SYSTEM", "SOFTWARE", "SAM", "SECURITY", "DEFAULT"})
    files += std::string("<file path=\"%SystemRoot%\\System32\\config\" spec=\"") + hive +
             "\" recursive=\"0\"/>";
  return "<writers>\n <writer classId=\"afbab4a2-367d-4d15-a586-71dbb18f8485\" "
         "instanceId=\"d1d1d1d1-0000-0000-0000-000000000002\" name=\"Registry Writer\" "
         "instanceName=\"Registry\">\n  <component name=\"Registry\" logicalPath=\"\" "
         "type=\"2\">" +
         files + "</component>\n </writer>\n</writers>\n";
}
