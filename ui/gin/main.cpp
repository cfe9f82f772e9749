// ktwingin: the graphical installer. It installs, upgrades or removes the
// agent through the install kernel, in a wizard or, on request, silently.
#include <stdlib.h>

#include <string>
#include <vector>

#include "platform/program_path.h"
#include "sup++/core/y_error.h"
#include "sup/core/startup.h"
#include "ui/gin/gin_main.h"

namespace {

constexpr uint32_t kStartupFlags = 0x40200003;

// Without a display a silent run still needs a Qt application: Qt's
// offscreen platform, unless the caller chose one.
void UseOffscreenWithoutDisplay() {
  if (getenv("DISPLAY") || getenv("WAYLAND_DISPLAY") || getenv("QT_QPA_PLATFORM")) return;
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

}  // namespace

int main(int argc, char** argv) {
  // The host's arguments are UTF-8 already; only the program's own path
  // takes its Windows form.
  std::string program = platform::ProgramPathAsWindows(argv[0]);
  if (program.empty()) program = argv[0];
  std::vector<char*> args(argv, argv + argc + 1);
  args[0] = &program[0];
  UseOffscreenWithoutDisplay();

  const uint32_t status = SvcInitialize(kStartupFlags, static_cast<uint32_t>(argc), args.data());
  if (status != 0) return static_cast<int>(status);
  uint32_t exitCode = 0;
  try {
    YGinMain main(argc, args.data());
    main.Run();
  } catch (const TQ::YError& error) {
    exitCode = error.GetCcode();
  }
  SvcDeinitialize(kStartupFlags);
  // The host keeps the code modulo 256.
  return static_cast<int>(exitCode);
}
