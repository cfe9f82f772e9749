#include "dr/pem/pem_main.h"

#include "sup++/util/util_process.h"

namespace {

YPemApp* g_app = nullptr;

// The operator's prompt after a failed start: wait (almost) without limit.
constexpr uint32_t kPromptWaitMs = 0xFFFFFFFE;

}  // namespace

YPemApp* PemApp() { return g_app; }

YPemMain::YPemMain(int32_t argc, char** argv) : TQ::YMain(argc, argv), m_app(*this) {
  g_app = &m_app;
}

YPemMain::~YPemMain() { g_app = nullptr; }

void YPemMain::Run() {
  try {
    m_reply = m_app.Run();
  } catch (const TQ::YError&) {
    // A prompt that cannot start (or ends badly) must not hide the error.
    try {
      uint32_t exitCode = 0;
      TQ::YUtil::ExecuteShellCommand(TQ::YString("x:\\windows\\system32\\cmd.exe"), kPromptWaitMs,
                                     1, &exitCode);
    } catch (const TQ::YError&) {
    }
    throw;
  }
}
