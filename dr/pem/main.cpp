// ktwinpem: the bare-metal recovery wizard. The library starts for the
// GUI first; the window's construction adds the agent's steps, so this
// process also serves the backup server during the restore.
#include <string>
#include <vector>

#include "dr/pem/pem_main.h"
#include "platform/ntfs_image.h"
#include "platform/process.h"
#include "platform/program_path.h"
#include "sup/core/startup.h"

namespace {

constexpr uint32_t kGuiStartupFlags = 0x100003;

}  // namespace

int main(int argc, char** argv) {
  // The host's arguments are UTF-8 already; only the program's own path
  // takes its Windows form.
  std::string program = platform::ProgramPathAsWindows(argv[0]);
  if (program.empty()) program = argv[0];
  std::vector<char*> args(argv, argv + argc + 1);
  args[0] = &program[0];

  // The file systems of the disk images, those of the volumes a restore
  // rebuilds among them, are mounted while the wizard serves restores.
  platform::UseNtfsImages();
  const uint32_t status = SvcInitialize(kGuiStartupFlags, static_cast<uint32_t>(argc), args.data());
  if (status != 0) {
    platform::LeaveNtfsImages();
    return static_cast<int>(status);
  }
  uint32_t exitCode = 0;
  try {
    YPemMain main(argc, args.data());
    main.Run();
  } catch (const TQ::YError& error) {
    exitCode = error.GetCcode();
  }
  SvcDeinitialize(kGuiStartupFlags);
  // The process ends without its static destructors: nothing may stay
  // mounted after it.
  platform::LeaveNtfsImages();
  // The agent's steps of the second start-up still run: the process ends
  // without waiting for them.
  platform::ExitProcess(exitCode);
}
