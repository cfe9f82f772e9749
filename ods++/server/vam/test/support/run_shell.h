// A command run by the shell for a test's checks (mounts, file-system
// tools): its output and its exit status.
#pragma once

#include <cstdio>
#include <string>

struct Shell {
  int code;
  std::string out;
};

inline Shell RunShell(const std::string& command) {
  Shell result{-1, ""};
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) result.out.append(buffer, n);
    result.code = pclose(p);
  }
  return result;
}

// The text of an XPath expression over an XML file (xmllint), without its
// closing line breaks.
inline std::string XmlXPath(const std::string& file, const std::string& expression) {
  std::string out = RunShell("xmllint --xpath '" + expression + "' '" + file + "' 2>&1").out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}
