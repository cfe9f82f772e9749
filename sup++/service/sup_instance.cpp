/*
 * Serves the class-layer commands of a support service instance and runs its two timers.
 * Initialize reads the system profile and starts them: one registers with a configured address,
 * the other puts the configured message list back after a debugging period. Handlers that take
 * text from a packet first check that it ends inside the packet, and refuse the request by
 * throwing if it does not. A profile that cannot be read leads to built-in defaults, not to a
 * failed start.
 */
#include "sup++/service/sup_instance.h"

#include <cstring>
#include <string>

#include "sup++/config/y_profile.h"
#include "sup++/core/y_raise.h"
#include "sup++/net/y_connect.h"
#include "sup++/net/y_connection.h"
#include "sup++/net/y_scope_command.h"
#include "sup++/trace/y_log_base.h"
#include "sup++/util/path_util.h"
#include "sup++/win/y_win_global.h"
#include "sup/config/path_map.h"
#include "sup/core/global_data.h"
#include "sup/core/global_objects.h"
#include "sup/core/startup.h"
#include "sup/core/status.h"
#include "sup/service/service_registry.h"
#include "sup/text/utf8_string.h"
#include "sup/trace/trace.h"
#include "sup/trace/trace_level.h"
#include "sup/winext/process_helpers.h"

namespace TQ {

namespace {

const char kSource[] = "sup++\\YSupInstanceBase";
// 15 minutes in the milliseconds that the timers count.
const uint32_t kRegistrationInterval = 900000;
const uint32_t kDefaultDebugFlagTimeout = 4320;  // minutes: three days
const uint32_t kMinute = 60000;

// Building or reading the profile may throw YError; each caller here catches it and goes on with a
// default.
YProfile SystemProfile() {
  return YProfile(YProfile::GetSystemProfilePath(), SvcGetGlobalDataEx()->commandLine);
}

// The constructor calls this in its initialiser list, so an error let through here would keep the
// instance from being made.
uint32_t DebugFlagTimeout() {
  try {
    return SystemProfile().GetNumber<uint32_t>("configuration", "debugFlagTimeout",
                                               kDefaultDebugFlagTimeout);
  } catch (const YError&) {
    return kDefaultDebugFlagTimeout;
  }
}

uint32_t MinutesToInterval(uint32_t minutes) {
  // Caps the result instead of letting the product wrap: 4320 minutes give 259200000, 71582 is the
  // last value that fits, and 71583 gives UINT32_MAX.
  return minutes > UINT32_MAX / kMinute ? UINT32_MAX : minutes * kMinute;
}

// The length of a text that starts at offset and ends within both its
// field and the received packet; -1 when it does not end there.
int64_t TerminatedLength(const _tagSYSCMD_HDR* packet, uint32_t offset, uint32_t field) {
  // Without this test the subtraction below would wrap for a packet that ends at or before the
  // text.
  if (packet->commandLength <= offset) return -1;
  // With offset 100, a field of 64 and a packet of 120 bytes, only 20 bytes are searched. A zero
  // at byte 105 gives length 5; none among the 20 gives -1.
  const uint32_t room = std::min(field, packet->commandLength - offset);
  const char* text = reinterpret_cast<const char*>(packet) + offset;
  const void* end = memchr(text, 0, room);
  return end ? static_cast<const char*>(end) - text : -1;
}

// Being noreturn, it ends the handler at the failed check, and the code after a check may rely on
// it having passed.
[[noreturn]] void Refuse(uint32_t line, const char* function, const char* what) {
  YRaiseInfo(SUP_EXC, SVC_BAD_ARGUMENT, 0, line, kSource, function, what);
}

// A dump file the peer may name: a bare file name, nothing that leaves the
// trace directory.
bool IsBareFileName(const char* name) {
  // These two names hold no separator and would pass the search below. The colon in that search
  // also rules out drive forms such as C:x. An empty name would pass, but SetDumpOptions replaces
  // it beforehand.
  if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return false;
  return strpbrk(name, "\\/:") == nullptr;
}

}  // namespace

YSupInstanceBase::YSupInstanceBase()
    : m_registrationTimer(kRegistrationInterval, "Kts Registration Timer", true),
      m_debugFlagTimer(MinutesToInterval(DebugFlagTimeout()), "Debug flag timeout", true) {}

// The registration callback holds this, so its timer has to be stopped before the object goes.
YSupInstanceBase::~YSupInstanceBase() {
  m_debugFlagTimer.Stop();
  m_registrationTimer.Stop();
}

void YSupInstanceBase::Initialize() {
  YString address;
  YString masks("critical,session_rep");
  // The values are assigned one by one: if the second read fails, the address already read is kept
  // and masks stays at its default.
  try {
    YProfile profile = SystemProfile();
    address = profile.GetString("configuration", "ktsRegistrationAddress", "");
    masks = profile.GetString("debug", "debugOutput", "critical,session_rep");
  } catch (const YError&) {
  }
  if (!address.empty()) {
    // The address is captured by value because the local is gone by the time the timer uses it.
    m_registrationTimer.Start([this, address] { RegisterWithKts(address); });
  }
  if ((SvcGetGlobalDataEx()->flags & SVC_INIT_STANDALONE) == 0)
    StartDebugFlagTimer(DebugFlagTimeout(), masks);
}

// The debug flag timer is left running and can still put the message list back; only the
// destructor stops it.
void YSupInstanceBase::Deinitialize() { m_registrationTimer.Stop(); }

void YSupInstanceBase::StartDebugFlagTimer(uint32_t minutes, const YString& masks) {
  // Zero minutes switches the feature off, and a timer already running is not touched.
  if (minutes == 0) return;
  m_debugFlagTimer.Stop();
  m_debugFlagTimer.SetWaitInterval(MinutesToInterval(minutes));
  // The callback carries its own copy of the list, as the caller's string may not live as long as
  // the timer.
  m_debugFlagTimer.Start([masks] { SvcSetEnabledMessages(masks.c_str()); });
}

void YSupInstanceBase::RegisterWithKts(const YString& address) {
  Msg(PROXY, "YSupInstanceBase: Allocating connection to addres %s", address.c_str());
  YConnection connection(YConnect(address), "Kts Registration", 0);
  Msg(PROXY, "YSupInstanceBase: Registering with kts");
  {
    // The scope works on a copy with the same handle, so the request sent through connection
    // carries its command. The inner braces release the command before the connection that owns
    // the handle is closed.
    YScopeCommand scope(connection, SVC_SERVICE_ID_SUP, SVC_SUP_COMMAND_PROXY_REGISTER);
    connection.SubmitRequest(0, 0);
  }
  Msg(PROXY, "YSupInstanceBase: Successfully registered with kts");
}

void YSupInstanceBase::GetSetMessageMask(YCommandBuffer<_tagSVC_SYS_GETSET_MSG_MASK>& buffer) {
  const char* function = "TQ::YSupInstanceBase::GetSetMessageMask";
  const _tagSVC_SYS_GETSET_MSG_MASK* request = buffer.GetCommand();
  // The packet must reach as far as masks, or operation would be read from beyond what was
  // received.
  if (request->header.commandLength < offsetof(_tagSVC_SYS_GETSET_MSG_MASK, masks))
    Refuse(__LINE__, function, "Mask request without its operation");
  switch (request->operation) {
    case SVC_SUP_MESSAGE_MASK_GET: {
      const YString enabled = SvcGetGlobal() ? SvcGetGlobal()->GetEnabledMessages() : YString();
      _tagSVC_SYS_GETSET_MSG_MASK* reply = buffer.Resize(SVC_SUP_MESSAGE_MASK_LENGTH);
      // Clears the full field, so the reply carries nothing behind the list that the buffer held
      // before.
      memset(reply->masks, 0, sizeof reply->masks);
      Utf8ncpy(reply->masks, enabled.c_str(), sizeof reply->masks);
      return;
    }
    case SVC_SUP_MESSAGE_MASK_SET: {
      if (TerminatedLength(&request->header, offsetof(_tagSVC_SYS_GETSET_MSG_MASK, masks),
                           SVC_SUP_MESSAGE_MASK_TEXT) < 0)
        Refuse(__LINE__, function, "Mask list is not terminated");
      SvcSetEnabledMessages(request->masks);
      // A debugging period runs a full period from the last set.
      if (m_debugFlagTimer.IsThreadActive()) {
        // Only the waiting time starts again; the running timer keeps the list it was started
        // with.
        m_debugFlagTimer.ResetInterval();
        return;
      }
      const uint32_t minutes = DebugFlagTimeout();
      // With no timeout configured the new list stays in force until something sets another.
      if (minutes == 0) return;
      YString masks("critical");
      try {
        masks = SystemProfile().GetString("debug", "debugOutput", "critical");
      } catch (const YError&) {
      }
      StartDebugFlagTimer(minutes, masks);
      return;
    }
    default:
      return;
  }
}

void YSupInstanceBase::GetLogPath(YCommandBuffer<_tagSVC_SYS_GET_LOG_PATH>& buffer) {
  YLogBase* logger = SvcGetGlobalLogger();
  // Without a logger the path is empty, and the reply is the header plus one terminating byte.
  const YString path = logger ? logger->GetPath() : YString();
  // The reply carries the directory without its trailing separator.
  const YString directory = YUtil::RemovePathSep(YUtil::RemoveFileFromPath(path, "\\"), "\\");
  const uint32_t length = static_cast<uint32_t>(strlen(directory.c_str()));
  // A length equal to the field is refused too, since the terminator needs a byte. For
  // C:\logs\a.log the directory is C:\logs, 7 characters, and the reply is the header plus 8
  // bytes.
  if (length >= SVC_SUP_PATH_TEXT) Refuse(__LINE__, "TQ::YSupInstanceBase::GetLogPath", "Path");
  _tagSVC_SYS_GET_LOG_PATH* reply = buffer.Resize(SYS_CMD_HEADER_LENGTH + length + 1);
  memcpy(reply->path, directory.c_str(), length + 1);
}

void YSupInstanceBase::SetDumpOptions(YCommandBuffer<_tagSVC_SYS_CREATE_DUMP>& buffer) {
  const char* function = "TQ::YSupInstanceBase::SetDumpOptions";
  const _tagSVC_SYS_CREATE_DUMP* request = buffer.GetCommand();
  // Every check comes before the first setter, so a refused request leaves the dump settings as
  // they were.
  if (TerminatedLength(&request->header, offsetof(_tagSVC_SYS_CREATE_DUMP, request.sourceFile),
                       SVC_SUP_DUMP_SOURCE_NAME) < 0 ||
      TerminatedLength(&request->header, offsetof(_tagSVC_SYS_CREATE_DUMP, request.path),
                       SVC_SUP_DUMP_PATH) < 0)
    Refuse(__LINE__, function, "Dump settings text is not terminated");
  const std::string path = request->request.path[0] ? request->request.path : "kttrace.dmp";
  if (!IsBareFileName(path.c_str())) {
    const std::string info = "Dump file must be a file name in the trace directory: " + path;
    Refuse(__LINE__, function, info.c_str());
  }
  SvcSetDumpFlags(request->request.flags);
  SvcSetDumpCCodeNumber(request->request.ccode);
  SvcSetDumpLineNumber(request->request.line);
  SvcSetDumpOnce(request->request.once != 0 ? 1 : 0);
  SvcSetDumpSourceFilename(request->request.sourceFile);
  // A bare name is placed in the trace directory.
  SvcSetDumpFilePath(path.c_str());
  // A code other than 0 only stores the settings. If the dump fails, the error is thrown with the
  // new settings already in force.
  if (request->request.ccode == 0) {
    const uint32_t status = SvcCreateDump(SvcGetDumpFilePath());
    if (status != SVC_OK) YRaise(CRITICAL, status, 0, __LINE__, kSource, function);
  }
}

}  // namespace TQ
