/*
 * Refuses each command with the error the full dispatcher gives for an unknown id, and leaves the
 * packet alone. Both share one class name, so a program can link only one of them.
 */
#include "ods++/server/vam/core/y_service_command_manager_least.h"

#include "ods++/server/vam/core/vam_driver.h"
#include "sup++/core/y_raise.h"
#include "sup/trace/trace.h"

namespace {
const char kSource[] = "vam\\YServiceCommandManager";
}  // namespace

YServiceCommandManager::YServiceCommandManager(YVamDriverBase*)
    : TQ::YBase("YServiceCommandManager", true) {}

YServiceCommandManager::~YServiceCommandManager() {}

void YServiceCommandManager::ManageCommand(TQ::YInstance*, uint32_t, const TQ::YConnection&) {
  TQ::YRaise(VAM_EXC, 3, 0, __LINE__, kSource, "YServiceCommandManager::ManageCommand",
             VamDriver());
}
