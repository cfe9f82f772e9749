// Handlers of support commands whose subsystem is not built yet (shell
// commands): each answers 105 and leaves
// the packet as it came.
#pragma once

#include "sup/core/sup_types.h"
#include "sup/net/command_packet.h"
#include "sup/service/instance.h"

#define SVC_SUP_LEAST_HANDLER(name)                                                \
  SVCAPI uint32_t name(_tagSYSINS* instance, uint64_t connection, uint32_t length, \
                       _tagSYSCMD_HDR* packet)

SVC_SUP_LEAST_HANDLER(SvcStartShellCommandService);
SVC_SUP_LEAST_HANDLER(SvcHasShellCommandCompletedService);
SVC_SUP_LEAST_HANDLER(SvcKillShellCommandService);
SVC_SUP_LEAST_HANDLER(SvcReleaseShellCommandService);
SVC_SUP_LEAST_HANDLER(SvcGetShellCommandReturnCodeService);
SVC_SUP_LEAST_HANDLER(SvcDetachShellCommandService);
