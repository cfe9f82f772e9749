// What a shell command writes to standard output, read to its end.
#pragma once

#include <array>
#include <cstdio>
#include <memory>
#include <string>

inline std::string ShellOutput(const std::string& command) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::array<char, 4096> chunk;
  size_t n;
  while (pipe && (n = fread(chunk.data(), 1, chunk.size(), pipe.get())) > 0)
    out.append(chunk.data(), n);
  return out;
}
