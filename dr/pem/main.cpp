// ktwinpem: the bare-metal recovery wizard. The library starts for the
// GUI first; the window's construction adds the agent's steps, so this
// process also serves the backup server during the restore.
#include <cstdint>

#include "dr/pem/pem_main.h"
#include "platform/ntfs_image.h"
#include "platform/process.h"
#include "ui/gui/gui_program.h"

namespace {

constexpr uint32_t kGuiStartupFlags = 0x100003;

}  // namespace

int main(int argc, char** argv) {
  // The file systems of the disk images, those of the volumes a restore
  // rebuilds among them, are mounted while the wizard serves restores; the
  // process ends without its static destructors, so nothing may stay
  // mounted after the run.
  platform::UseNtfsImages();
  uint32_t exitCode = 0;
  const bool started = RunGuiProgram(
      argc, argv, kGuiStartupFlags,
      [](int argc, char** argv) {
        YPemMain main(argc, argv);
        main.Run();
      },
      &exitCode);
  platform::LeaveNtfsImages();
  if (!started) return static_cast<int>(exitCode);
  // The agent's steps of the second start-up still run: the process ends
  // without waiting for them.
  platform::ExitProcess(exitCode);
}
