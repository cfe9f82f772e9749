/*
 * Routes the commands of the support service from a connection to the code that serves them.
 * YSupDriver sees an id first and takes four commands itself; the rest go to the base, which tries
 * the function-layer table, then its own class-layer switch, and throws for an id in neither.
 * Function-layer handlers get the raw packet and answer with a status, while class-layer handlers
 * get a typed YCommandBuffer and report failure by throwing. Request and reply share the
 * connection's buffer, so request fields must be read before the reply is sized or written.
 */
#include "sup++/service/sup_driver.h"

#include <cstring>

#include "sup++/core/y_raise.h"
#include "sup++/net/y_command_buffer.h"
#include "sup++/service/sup_instance.h"
#include "sup/core/global_data.h"
#include "sup/core/startup.h"
#include "sup/core/status.h"
#include "sup/file/remote_file_service.h"
#include "sup/net/connection_buffer.h"
#include "sup/net/io_buffer.h"
#include "sup/service/node_identity_service.h"
#include "sup/service/service_control.h"
#include "sup/service/service_registry.h"
#include "sup/service/shell_commands.h"
#include "sup/service/support_commands.h"
#include "sup/text/utf8_string.h"
#include "sup/trace/message_text.h"
#include "sup/trace/trace.h"
#include "sup/trace/trace_level.h"

namespace TQ {

namespace {

const char kSource[] = "sup++\\YSupDriverBase";
const char kDispatch[] = "TQ::YSupDriverBase::ServiceDispatch";
const uint32_t kSupDriverClassId = 1027;
const uint32_t kSupDescriptionMessage = 0x280001;

// The handler of each function-layer command id; null where the base has
// no function-layer handler.
SYSSVC_HANDLER FunctionHandler(uint32_t commandId) {
  switch (commandId) {
    case SVC_SUP_COMMAND_PING:
      return SvcPingService;
    case SVC_SUP_COMMAND_TRANSFER:
      return SvcTransferTestService;
    case SVC_SUP_COMMAND_NODE_IDENTITY:
      return SvcGetNodeIdentityService;
    case SVC_SUP_COMMAND_CONTROL:
      return SvcControlService;
    case SVC_SUP_COMMAND_CONFIGURE_INSTANCE:
      return PrvConfigureInstanceService;
    case SVC_SUP_COMMAND_OPEN_FILE:
      return SvcOpenFileService;
    case SVC_SUP_COMMAND_READ_FILE:
      return SvcReadFileService;
    case SVC_SUP_COMMAND_CLOSE_FILE:
      return SvcCloseFileService;
    case SVC_SUP_COMMAND_OPEN_FILE_TICKET:
      return SvcOpenFileWithTicketService;
    case SVC_SUP_COMMAND_WRITE_FILE:
      return SvcWriteFileService;
    case SVC_SUP_COMMAND_SHELL_START:
      return SvcStartShellCommandService;
    case SVC_SUP_COMMAND_SHELL_COMPLETED:
      return SvcHasShellCommandCompletedService;
    case SVC_SUP_COMMAND_SHELL_KILL:
      return SvcKillShellCommandService;
    case SVC_SUP_COMMAND_SHELL_RELEASE:
      return SvcReleaseShellCommandService;
    case SVC_SUP_COMMAND_SHELL_RETURN_CODE:
      return SvcGetShellCommandReturnCodeService;
    case SVC_SUP_COMMAND_SHELL_DETACH:
      return SvcDetachShellCommandService;
    case SVC_SUP_COMMAND_SESSION_INFO:
      return PrvGetSessionInfoService;
    case SVC_SUP_COMMAND_NEW_ADDRESSES:
      return PrvNewAddressesService;
    case SVC_SUP_COMMAND_PROXY_REGISTER:
      return PrvProxyRegisterService;
    case SVC_SUP_COMMAND_PROXY_PAIR:
      return PrvProxyPairService;
    default:
      return nullptr;
  }
}

// The cast gives null for a null instance as well as for one of another type, and both end as a
// CRITICAL error before a handler can use the pointer.
YSupInstance* SupInstance(YInstance* instance) {
  YSupInstance* sup = dynamic_cast<YSupInstance*>(instance);
  if (!sup) YRaise(CRITICAL, SVC_BAD_ARGUMENT, 0, __LINE__, kSource, kDispatch);
  return sup;
}

YString Description() {
  // A message that cannot be found gives an empty description, as a string must not be built from
  // a null pointer.
  const char* text = SvcGetMessagePtr(kSupDescriptionMessage);
  return YString(text ? text : "");
}

}  // namespace

// The node name and the description are fetched during construction, so the global data must be
// set up before a driver is made.
YSupDriverBase::YSupDriverBase()
    : YServiceDriver(0, kSupDriverClassId, "sup", SvcGetGlobalDataEx()->nodeName, Description(),
                     "Computer", SVC_SERVICE_ID_SUP, SvcGetGlobalDataEx()->nodeName) {}

// SupInstance relies on this type when it casts back. The driver keeps no pointer to the new
// object.
YInstance* YSupDriverBase::AllocateInstance() { return new YSupInstance(); }

void YSupDriverBase::ServiceDispatch(YInstance* instance, uint32_t commandId,
                                     const YConnection& connection) {
  if (SYSSVC_HANDLER handler = FunctionHandler(commandId)) {
    _tagSYSIO* buffer = nullptr;
    uint32_t status = SvcGetConnectionIOBuffer(connection, &buffer);
    // A missing buffer is CRITICAL, whereas a status returned by the handler below is raised as
    // SUP_EXC, so a caller can tell the two apart.
    if (status != SVC_OK) YRaise(CRITICAL, status, 0, __LINE__, kSource, kDispatch);
    _tagSYSCMD_HDR* packet = SvcIOBufferPacket(buffer);
    // The handler works on the packet in place, with the length taken from the packet's own
    // header.
    status = handler(*instance, connection, packet->commandLength, packet);
    if (status != SVC_OK) YRaise(SUP_EXC, status, 0, __LINE__, kSource, kDispatch);
    return;
  }
  switch (commandId) {
    // Each case has its own braces because its buffer has a constructor, and a jump to a later
    // label may not pass such a declaration in the same scope.
    case SVC_SUP_COMMAND_MESSAGE_MASK: {
      YCommandBuffer<_tagSVC_SYS_GETSET_MSG_MASK> buffer(connection);
      SupInstance(instance)->GetSetMessageMask(buffer);
      return;
    }
    case SVC_SUP_COMMAND_DR_MODE: {
      YCommandBuffer<_tagSVC_SYS_GET_DR_MODE_STATUS> buffer(connection);
      // Write through the pointer Resize returns, not one taken earlier, since sizing the reply
      // may move the packet.
      _tagSVC_SYS_GET_DR_MODE_STATUS* reply = buffer.Resize(SVC_SUP_DR_MODE_LENGTH);
      reply->drMode = (SvcGetGlobalDataEx()->flags & SVC_INIT_WINPE) ? 1 : 0;
      return;
    }
    case SVC_SUP_COMMAND_LOG_PATH: {
      YCommandBuffer<_tagSVC_SYS_GET_LOG_PATH> buffer(connection);
      SupInstance(instance)->GetLogPath(buffer);
      return;
    }
    case SVC_SUP_COMMAND_CREATE_DUMP: {
      YCommandBuffer<_tagSVC_SYS_CREATE_DUMP> buffer(connection);
      // Must come before Resize: the settings are read from the request, whose bytes the reply
      // then overwrites.
      SupInstance(instance)->SetDumpOptions(buffer);
      _tagSVC_SYS_CREATE_DUMP* reply = buffer.Resize(SVC_SUP_DUMP_REPLY_LENGTH);
      // Code 0 is the case in which SetDumpOptions writes a dump at once, and a failure there
      // throws before this line. So code 0 answers 1, while code 36 only stores the settings and
      // answers 0.
      reply->reply.dumped = SvcGetDumpCCodeNumber() == 0 ? 1 : 0;
      // Clears the whole field, so no bytes of the request remain behind the path in the reply.
      memset(reply->reply.path, 0, sizeof reply->reply.path);
      Utf8ncpy(reply->reply.path, SvcGetDumpFilePath(), sizeof reply->reply.path);
      return;
    }
    default:
      YRaise(SUP_EXC, SVC_NOT_INITIALISED, 0, __LINE__, kSource, kDispatch);
  }
}

void YSupDriver::ServiceDispatch(YInstance* instance, uint32_t commandId,
                                 const YConnection& connection) {
  switch (commandId) {
    case SVC_SUP_COMMAND_EXPORT_LOG: {
      YCommandBuffer<_tagSVC_SYS_EXPORT_LOG> buffer(connection);
      SupInstance(instance)->ExportLog(buffer);
      return;
    }
    case SVC_SUP_COMMAND_RELEASE_LOG: {
      YCommandBuffer<_tagSVC_SYS_RELEASE_LOG> buffer(connection);
      SupInstance(instance)->ReleaseLog(buffer);
      return;
    }
    case SVC_SUP_COMMAND_WMI_ALLOCATE: {
      YCommandBuffer<_tagSVC_SYS_WMI_MONITOR_ALLOCATE> buffer(connection);
      SupInstance(instance)->AllocateWmiMonitor(buffer);
      return;
    }
    case SVC_SUP_COMMAND_WMI_UPDATE: {
      YCommandBuffer<_tagSVC_SYS_WMI_MONITOR_UPDATE> buffer(connection);
      SupInstance(instance)->UpdateWmiMonitor(buffer);
      return;
    }
    default:
      // The qualified name calls the base version directly; an unqualified call would be virtual
      // and come back here without end.
      YSupDriverBase::ServiceDispatch(instance, commandId, connection);
  }
}

}  // namespace TQ
