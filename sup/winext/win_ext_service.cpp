#include "sup/winext/win_ext_service.h"

#include "platform/process_list.h"
#include "platform/service_table.h"

uint32_t SvcExtFindProcessByName(const char* imageName, uint32_t sessionId, uint32_t* processId) {
  if (!imageName || !*imageName) return 0;
  try {
    return platform::FindProcessByName(imageName, sessionId, processId) ? 1 : 0;
  } catch (...) {
    return 0;  // a failed search finds nothing
  }
}

uint32_t SvcExtSetServiceRecoveryRestartAttempts(HANDLE service, uint32_t minutes) {
  platform::ChangeServiceRestartDelay(service, minutes);
  return 0;
}
