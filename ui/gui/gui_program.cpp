/*
 * Runs a program's body between the support library's start and shutdown, turning a thrown YError
 * into the exit code.
 */
#include "ui/gui/gui_program.h"

#include <string>
#include <vector>

#include "platform/program_path.h"
#include "sup++/core/y_error.h"
#include "sup/core/startup.h"

bool RunGuiProgram(int argc, char** argv, uint32_t flags,
                   const std::function<void(int argc, char** argv)>& run, uint32_t* code) {
  std::string program = platform::ProgramPathAsWindows(argv[0]);
  if (program.empty()) program = argv[0];
  // The extra element copies argv's closing null pointer; args[0] points into program, which must
  // outlive run.
  std::vector<char*> args(argv, argv + argc + 1);
  args[0] = &program[0];

  *code = SvcInitialize(flags, static_cast<uint32_t>(argc), args.data());
  if (*code != 0) return false;
  try {
    run(argc, args.data());
  } catch (const TQ::YError& error) {
    *code = error.GetCcode();
  }
  SvcDeinitialize(flags);
  return true;
}
