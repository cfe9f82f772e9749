// The start of a graphical program: the support library started over the
// host's arguments, the program's main object run, the library shut down.
#pragma once

#include <cstdint>
#include <functional>

// Starts the library with the flags over argv, argument 0 in its Windows
// form (the host's other arguments are UTF-8 already), and runs run over
// the same arguments. Returns false with the start-up's status in *code
// when the library does not start; else shuts the library down and
// returns true with the code of the error run threw, or 0.
bool RunGuiProgram(int argc, char** argv, uint32_t flags,
                   const std::function<void(int argc, char** argv)>& run, uint32_t* code);
