// Running a WinPE tool with arguments that come from outside (a driver
// package, a page file path): only the program path has its %name%
// references expanded, and each argument reaches the tool as one argument,
// exactly as given, whatever quotes, blanks or $ and % it holds.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "sup++/text/y_string.h"

namespace TQ {

// One argument quoted so that the Windows argument rules give it back
// unchanged.
std::string QuoteWindowsArgument(const std::string& argument);
// Traces the command line at SOFTBUS and runs it, waiting up to waitMs
// (0xFFFFFFFF: without limit; past the limit the tool is ended). Throws
// TQ::YError (CRITICAL): the run's status (kind status) or a non-zero exit
// code (kind Win32), with the command line as the information.
void RunWinpeTool(const char* program, std::initializer_list<std::string> arguments,
                  uint32_t waitMs);

}  // namespace TQ
