// ktwinscl: the console program that starts the agent's service program.
#include <string>
#include <vector>

#include "ldr/launcher.h"
#include "platform/machine.h"
#include "platform/program_path.h"
#include "platform/win_path.h"

int main(int argc, char** argv) {
  const std::string ownPath = platform::ProgramPathAsWindows(argc > 0 ? argv[0] : "");
  // The launcher sits at the application root: its machine is the tree's.
  std::string hostDir;
  if (platform::ToHostPath(ldr::LauncherDirectory(ownPath), &hostDir) == 0)
    platform::SetApplicationRoot(hostDir);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return ldr::RunLauncher(ownPath, args);
}
