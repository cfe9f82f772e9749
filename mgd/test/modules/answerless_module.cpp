// A module "mgd" whose driver serves the runner request without making a
// runner, for the manager's check of the answer.
#include "sup++/service/y_driver.h"
#include "sup/core/status.h"

namespace {

class AnswerlessDriver : public TQ::YDriver {
 public:
  AnswerlessDriver() : TQ::YDriver(0, 1280, "mgd", "Answerless test driver", "", "") {}
  void IoHandler(TQ::YInstance* instance, uint32_t opcode, _tagVariant* arguments) override {
    if (opcode == 0xC000000) return;  // argument 0 stays empty
    TQ::YDriver::IoHandler(instance, opcode, arguments);
  }
};

AnswerlessDriver* g_answerless = nullptr;

uint32_t Entry(_tagSYSINS* record, uint32_t opcode, _tagVariant* arguments) {
  return TQ::YDriverBase::DriverEntry(g_answerless, record, opcode, arguments);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) uint32_t _ModuleLoad() {
  g_answerless = new AnswerlessDriver();
  g_answerless->SetIoHandler(Entry);
  return g_answerless->ModuleLoad();
}

extern "C" __attribute__((visibility("default"))) uint32_t _ModuleUnload() {
  g_answerless->SetIoHandler(nullptr);
  g_answerless->ModuleUnload();
  delete g_answerless;
  g_answerless = nullptr;
  return SVC_OK;
}
