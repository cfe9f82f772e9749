// ktwingin: the graphical installer. It installs, upgrades or removes the
// agent through the install kernel, in a wizard or, on request, silently.
#include <stdlib.h>

#include <cstdint>

#include "ui/gin/gin_main.h"
#include "ui/gui/gui_program.h"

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
  UseOffscreenWithoutDisplay();
  uint32_t exitCode = 0;
  RunGuiProgram(
      argc, argv, kStartupFlags,
      [](int argc, char** argv) {
        YGinMain main(argc, argv);
        main.Run();
      },
      &exitCode);
  // The host keeps the code modulo 256.
  return static_cast<int>(exitCode);
}
