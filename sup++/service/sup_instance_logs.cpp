// The support instance's export of the system event logs (commands 22, 23).
#include <cstring>

#include "platform/event_log.h"
#include "platform/host_error.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"
#include "sup++/service/sup_instance.h"
#include "sup++/util/path_util.h"
#include "sup++/win/y_file_util.h"
#include "sup/config/path_map.h"
#include "sup/core/os_version.h"
#include "sup/core/status.h"
#include "sup/core/variant_qword.h"
#include "sup/net/connection_manager.h"
#include "sup/trace/trace.h"

namespace TQ {

namespace {

// Exports the Application and System event logs into the temporary folder and keeps the files
// while m_logHolders has an entry. ExportLog writes them when the map is empty, hooks the
// connection's events and adds the connection as a holder. ReleaseLog and the event handler both
// lead to ReleaseLogConnection, which deletes the files once the map is empty again. m_mutex
// covers the map and the files; ExportLog and ReleaseLogConnection call DeleteExportedLogs with it
// held, so the code relies on the mutex being re-entrant.
const char kSource[] = "sup++\\YSupInstance";
const char kExport[] = "TQ::YSupInstance::ExportSystemLog";

[[noreturn]] void ThrowLastError(const std::string& info) {
  YRaiseInfo(CRITICAL, platform::GetLastError(), YERROR_KIND_WIN32, __LINE__, kSource, kExport,
             info.c_str());
}

}  // namespace

YSupInstance::YSupInstance() {}

// The files go even if holders remain. A YError leaving a destructor would end the process, so it
// stops here.
YSupInstance::~YSupInstance() {
  try {
    DeleteExportedLogs();
  } catch (const YError&) {
  }
}

YString YSupInstance::ExportedLogPath(const char* name) {
  const std::string file = std::string(name) + (SvcGetOSVersion() < 0x600 ? ".evt" : ".evtx");
  return YUtil::GetPathName(PATHTEMP, YString(file.c_str()));
}

void YSupInstance::ExportSystemLog(const char* name) {
  const YString logName(name);
  HANDLE log = platform::OpenEventLogW(nullptr, logName);
  if (!log) ThrowLastError(std::string("Attempting to register source: ") + name);
  const YString target = ExportedLogPath(name);
  try {
    // BackupEventLogW does not overwrite an existing file, so one left from before has to go
    // first. Usually there is none, and the delete's error is ignored.
    YFileUtil::DeleteFileW(target);
  } catch (const YError&) {
  }
  const bool copied = platform::BackupEventLogW(log, target);
  // Taken before CloseEventLog, which may change the last error, and put back below because
  // ThrowLastError reads it again.
  const uint32_t error = platform::GetLastError();
  platform::CloseEventLog(log);
  if (!copied) {
    platform::SetLastError(error);
    ThrowLastError(std::string("Error backing up ") + name + " to: " + target.c_str());
  }
}

void YSupInstance::DeleteExportedLogs() {
  YMutex::YLock guard = m_mutex.Lock();
  // The try is inside the loop, so a file that cannot be deleted does not keep the other one from
  // being deleted.
  for (const char* name : {"Application", "System"}) {
    try {
      YFileUtil::DeleteFileW(ExportedLogPath(name));
    } catch (const YError&) {
    }
  }
}

void YSupInstance::ExportLog(YCommandBuffer<_tagSVC_SYS_EXPORT_LOG>& buffer) {
  YMutex::YLock guard = m_mutex.Lock();
  const YConnection& connection = buffer.GetConnection();
  // If System fails after Application was written, both files are removed and no holder is added,
  // so the next request exports afresh.
  if (m_logHolders.empty()) {
    try {
      ExportSystemLog("Application");
      ExportSystemLog("System");
    } catch (const YError&) {
      // Telling the peer that logs are ready when none were written would
      // send it for files that are not there.
      DeleteExportedLogs();
      throw;
    }
  }
  // The handler is static, so the instance travels to it as an address in the context.
  _tagVariant context = {};
  SetVariantQword(&context, reinterpret_cast<uintptr_t>(this));
  SvcSetConnectionEventHandler(connection, static_cast<uint64_t>(*this), OnLogConnectionEvent,
                               &context);
  // A connection that asks twice keeps its one entry, so a single release is enough for it.
  m_logHolders.emplace(connection.GetHandle(), YConnection(connection.GetHandle()));
}

void YSupInstance::ReleaseLog(YCommandBuffer<_tagSVC_SYS_RELEASE_LOG>& buffer) {
  ReleaseLogConnection(buffer.GetConnection().GetHandle());
}

uint32_t YSupInstance::ReleaseLogConnection(uint64_t connection) {
  YMutex::YLock guard = m_mutex.Lock();
  // With holders A and B, A's release leaves one entry and the files stay; B's release empties the
  // map and deletes them. A connection that is not in the map, or was released before, changes
  // nothing.
  if (m_logHolders.erase(connection) == 0) return SVC_OK;
  if (m_logHolders.empty()) {
    SvcClearConnectionEventHandler(connection, OnLogConnectionEvent);
    DeleteExportedLogs();
  }
  return SVC_OK;
}

void YSupInstance::OnLogConnectionEvent(uint64_t connection, uint32_t, _tagVariant* context) {
  YSupInstance* instance = reinterpret_cast<YSupInstance*>(VariantQword(*context));
  try {
    instance->ReleaseLogConnection(connection);
  } catch (const YError&) {
  }
}

}  // namespace TQ
