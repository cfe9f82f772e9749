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

}  // namespace

KT_CLASS_MODULE_EXPORTS(g_answerless)
