// Keys of the system configuration file ("ktconfig.ini") the agent reads:
// the opened file, then the command line's -section.key=value.
#pragma once

#include <cstdint>
#include <string>

uint32_t Ex2ConfiguredDword(const char* section, const char* key, uint32_t defaultValue);
std::string Ex2ConfiguredString(const char* section, const char* key);
