// The first number a shell command prints (stat, od, getfattr readings of
// what a test made); 0 when it prints none.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

inline uint64_t NumberFrom(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return 0;
  unsigned long long value = 0;
  if (std::fscanf(pipe, "%llu", &value) != 1) value = 0;
  pclose(pipe);
  return value;
}
