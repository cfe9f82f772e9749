// A module "mgd" whose driver serves the runner request without making a
// runner, for the manager's check of the answer.
#include "sup++/service/y_driver.h"
#include "sup++/service/y_module_entry.h"

namespace {

class AnswerlessDriver : public TQ::YDriver {
 public:
  AnswerlessDriver() : TQ::YDriver(0, 1280, "mgd", "Answerless test driver", "", "") {}
  void IoHandler(TQ::YInstance* instance, uint32_t opcode, _tagVariant* arguments) override {
    if (opcode == IOCMD_ALLOCATE_POWERSHELL) return;  // argument 0 stays empty
    TQ::YDriver::IoHandler(instance, opcode, arguments);
  }
};

AnswerlessDriver* g_answerless = nullptr;

uint32_t Entry(_tagSYSINS* record, uint32_t opcode, _tagVariant* arguments) {
  return TQ::YDriverBase::DriverEntry(g_answerless, record, opcode, arguments);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) uint32_t _ModuleLoad() {
  return TQ::LoadClassModule(g_answerless, Entry);
}

extern "C" __attribute__((visibility("default"))) uint32_t _ModuleUnload() {
  return TQ::UnloadClassModule(g_answerless);
}
