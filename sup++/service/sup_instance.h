// The instance of the support driver. The portable base registers the
// agent periodically with the server named by ktsRegistrationAddress,
// brings the configured trace masks back after a debugging period, and
// serves the trace mask (9), trace directory (36) and dump (37) commands;
// the Windows class adds the event-log export (22, 23) and the WMI monitors
// (30, 31).
//
// Handlers throw TQ::YError: 36 for a request whose text is not terminated
// within its field and the received length (nothing is changed then), or
// whose dump file is not a bare file name; CRITICAL from a reply resize;
// the dump writer's status.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "sup++/net/y_command_buffer.h"
#include "sup++/net/y_connection.h"
#include "sup++/service/y_instance.h"
#include "sup++/text/y_string.h"
#include "sup++/thread/y_event.h"
#include "sup++/thread/y_timer.h"
#include "sup/service/support_commands.h"

namespace TQ {

class YSupInstanceBase : public YInstance {
 public:
  // Builds both timers, stopped; the debug-flag period is read here.
  YSupInstanceBase();
  ~YSupInstanceBase() override;

  void Initialize() override;
  // Ends the periodic registration.
  void Deinitialize() override;

  void GetSetMessageMask(YCommandBuffer<_tagSVC_SYS_GETSET_MSG_MASK>& buffer);
  void GetLogPath(YCommandBuffer<_tagSVC_SYS_GET_LOG_PATH>& buffer);
  // Stores the settings (and dumps at once for status code 0); the driver
  // writes the reply.
  void SetDumpOptions(YCommandBuffer<_tagSVC_SYS_CREATE_DUMP>& buffer);

  // For tests: whether the masks will be restored.
  bool IsDebugFlagTimerActive() const { return m_debugFlagTimer.IsThreadActive(); }

 protected:
  // One registration with the server at address (command 32).
  virtual void RegisterWithKts(const YString& address);

 private:
  // Starts the restoring timer with masks as its list; nothing for a
  // period of 0 minutes.
  void StartDebugFlagTimer(uint32_t minutes, const YString& masks);

  YTimer m_registrationTimer;
  YTimer m_debugFlagTimer;
};

// The Windows instance: the system event logs exported into the temporary
// folder for peers to fetch, shared by every connection that asked for
// them until the last one releases them or goes; and WMI monitors that a
// ticket holder allocates (handle type 0xF001C, owned by its connection,
// deleted when that connection goes) and samples.
class YSupInstance : public YSupInstanceBase {
 public:
  YSupInstance();
  ~YSupInstance() override;

  // Command 22. A failed export deletes what it wrote and throws its error.
  void ExportLog(YCommandBuffer<_tagSVC_SYS_EXPORT_LOG>& buffer);
  // Command 23.
  void ReleaseLog(YCommandBuffer<_tagSVC_SYS_RELEASE_LOG>& buffer);
  // Command 30: the catalog's status when the ticket does not log in; 36
  // for a query text not terminated within the request.
  void AllocateWmiMonitor(YCommandBuffer<_tagSVC_SYS_WMI_MONITOR_ALLOCATE>& buffer);
  // Command 31: 36 for a monitor of another connection.
  void UpdateWmiMonitor(YCommandBuffer<_tagSVC_SYS_WMI_MONITOR_UPDATE>& buffer);

  // "Application" or "System" with this system's extension, in the
  // temporary folder.
  static YString ExportedLogPath(const char* name);

 private:
  void ExportSystemLog(const char* name);
  void DeleteExportedLogs();
  uint32_t ReleaseLogConnection(uint64_t connection);
  static void OnLogConnectionEvent(uint64_t connection, uint32_t value, _tagVariant* context);
  void OnWmiConnectionGone(const _tagVariant* data);

  std::map<uint64_t, YConnection> m_logHolders;
  std::unique_ptr<YEvent> m_wmiSubscription;
};

}  // namespace TQ
