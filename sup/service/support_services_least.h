// Handlers of support commands whose subsystems are not built yet (shell
// commands, the session layer's instance configuration,
// session list, new addresses and proxies): each answers 105 and leaves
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
// The session layer's handlers of commands 7, 24, 29, 32 and 33.
SVC_SUP_LEAST_HANDLER(PrvConfigureInstanceService);
SVC_SUP_LEAST_HANDLER(PrvGetSessionInfoService);
SVC_SUP_LEAST_HANDLER(PrvNewAddressesService);
SVC_SUP_LEAST_HANDLER(PrvProxyRegisterService);
SVC_SUP_LEAST_HANDLER(PrvProxyPairService);
