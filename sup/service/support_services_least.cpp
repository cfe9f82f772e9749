/*
 * Defines six command handlers through one macro. Each returns SVC_NOT_SUPPORTED at once and reads
 * none of its arguments, so the packet is never touched.
 */
#include "sup/service/support_services_least.h"

#include "sup/core/status.h"

#define SVC_SUP_NOT_SERVED(name) \
  SVC_SUP_LEAST_HANDLER(name) { return SVC_NOT_SUPPORTED; }

SVC_SUP_NOT_SERVED(SvcStartShellCommandService)
SVC_SUP_NOT_SERVED(SvcHasShellCommandCompletedService)
SVC_SUP_NOT_SERVED(SvcKillShellCommandService)
SVC_SUP_NOT_SERVED(SvcReleaseShellCommandService)
SVC_SUP_NOT_SERVED(SvcGetShellCommandReturnCodeService)
SVC_SUP_NOT_SERVED(SvcDetachShellCommandService)
