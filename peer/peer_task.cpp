// The task road as the backup server walks it: log in, add a job object
// with its settings record, open the job for its server view, allocate a
// task for it, send the phases and release the task.
#include "peer/peer_task.h"

#include <openssl/crypto.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "dtb++/client/y_ent_context.h"
#include "dtb/client/context.h"
#include "dtb/client/object_control.h"
#include "dtb/client/property_calls.h"
#include "dtb/client/view.h"
#include "ods/client/ods_commands.h"
#include "ods/client/task_calls.h"
#include "peer/peer_catalog.h"
#include "sup++/core/y_error.h"
#include "sup/config/default_password.h"
#include "sup/core/handle_table.h"
#include "sup/trace/error_message.h"
#include "sup/trace/message_text.h"

namespace {

enum : uint32_t { kJobClass = 832, kSettingsProperty = 0x10208, kSettingsSize = 31 };

// The catalog's default settings of a job: settings word, 3 and 90.
void DefaultSettings(uint8_t (&record)[kSettingsSize]) {
  // The reference parameter keeps sizeof at 31. The four words fill 16 bytes in host order, so the
  // clearing is what zeroes the other 15.
  memset(record, 0, sizeof(record));
  const uint32_t words[] = {0x8B098, 0, 3, 90};
  memcpy(record, words, sizeof(words));
}

// Copies one field out of the record behind a handle. The record pointer is held only between
// SvcGetPointer and SvcPutPointer, so callers keep a value and never the pointer; on a failed
// lookup *value stays as it was.
template <typename Record, typename Field>
uint32_t ReadField(uint32_t type, uint64_t handle, Field Record::*field, Field* value) {
  Record* record = nullptr;
  uint32_t status = SvcGetPointer(type, handle, &record);
  if (status != 0) return status;
  *value = record->*field;
  SvcPutPointer(type, handle, &record);
  return 0;
}

int Failed(const char* what, uint32_t status) {
  printf("ktspeer: %s failed: status %u (%s)\n", what, status, SvcGetErrorMessage(status));
  return 1;
}

// Failed's line; the status.
uint32_t Report(const char* what, uint32_t status) {
  Failed(what, status);
  return status;
}

struct Phase {
  uint32_t phase;
  uint32_t (*send)(uint64_t, uint64_t);
};

const Phase kPhases[] = {
    {ODS_PHASE_BACKUP_INITIALIZE, EntOdsBackupInitialize},
    {ODS_PHASE_BACKUP_BEGIN, EntOdsBackupBegin},
    {ODS_PHASE_BACKUP_END, EntOdsBackupEnd},
    {ODS_PHASE_RESTORE_SELECTION, EntOdsRestoreSelection},
    {ODS_PHASE_RESTORE_BEGIN, EntOdsRestoreBegin},
    {ODS_PHASE_RESTORE_END, EntOdsRestoreEnd},
};

int RunTask(const PeerCatalog& catalog, bool restore) {
  PeerTask task;
  if (PeerTaskAllocate(catalog, "ktspeer task ", &task) != 0) return 1;
  const uint32_t backup[] = {ODS_PHASE_BACKUP_INITIALIZE, ODS_PHASE_BACKUP_BEGIN,
                             ODS_PHASE_BACKUP_END};
  const uint32_t restoring[] = {ODS_PHASE_RESTORE_SELECTION, ODS_PHASE_RESTORE_BEGIN,
                                ODS_PHASE_RESTORE_END};
  int code = 0;
  // Both arrays must keep the same length: only then does the conditional yield an array that the
  // range loop can walk.
  for (uint32_t phase : restore ? restoring : backup) {
    if (PeerTaskPhase(task, phase) != 0) {
      code = 1;
      break;
    }
  }
  // Also runs after a failed phase: if the begin phase fails, the end phase is not sent but the
  // task is still released, and the result is 1.
  if (PeerTaskRelease(&task) != 0) code = 1;
  return code;
}

}  // namespace

// Each step needs the one before: the added job takes the settings and is opened, and the opened
// view supplies the server view for the task. A caller that gets 0 must end with PeerTaskRelease;
// on any other status there is no task to release.
uint32_t PeerTaskAllocate(const PeerCatalog& catalog, const std::string& prefix, PeerTask* task) {
  *task = PeerTask();
  // The process id keeps the names of peers running side by side apart, but two allocations with
  // one prefix in one process share a name.
  task->name = prefix + std::to_string(getpid());
  uint32_t status = PeerCatalogAdd(catalog, task->name, kJobClass, &task->job);
  if (status != 0) return Report("adding the job object", status);
  uint8_t settings[kSettingsSize];
  DefaultSettings(settings);
  status = EntPutProperty(catalog.view, &task->job, kSettingsProperty, kSettingsSize, 0, settings);
  if (status != 0) return Report("putting the job settings", status);
  uint64_t serverView = 0;
  status = EntOpenObject(catalog.view, &task->job, &task->opened);
  if (status != 0) return Report("opening the job", status);
  _tagDTBTKT ticket = {};
  status = ReadField(DTB_HANDLE_VIEW, task->opened, &_tagENTVIEW::serverView, &serverView);
  if (status == 0)
    status =
        ReadField(DTB_HANDLE_CONTEXT, catalog.context, &_tagENTCTX::connection, &task->connection);
  if (status == 0) status = EntGetContextTicket(catalog.context, &ticket);
  if (status == 0)
    status =
        EntOdsAllocateTask(task->connection, &task->job, 0, serverView, 0, 0, &ticket, &task->task);
  // Wiped before either return below, on failure too; unlike a plain memset, this clearing is not
  // optimised away.
  OPENSSL_cleanse(&ticket, sizeof(ticket));
  if (status != 0) {
    EntCloseObject(catalog.view, task->opened);
    task->opened = 0;
    return Report("allocating the task", status);
  }
  task->view = catalog.view;
  printf("ktspeer: task %llx allocated for job %s\n", static_cast<unsigned long long>(task->task),
         task->name.c_str());
  fflush(stdout);
  return 0;
}

uint32_t PeerTaskPhase(const PeerTask& task, uint32_t phase) {
  // Stays 3 for a phase the table lacks, in which case nothing is sent.
  uint32_t status = 3;
  for (const Phase& entry : kPhases)
    if (entry.phase == phase) status = entry.send(task.connection, task.task);
  printf("ktspeer: phase %u: status %u (%s)\n", phase, status, SvcGetErrorMessage(status));
  fflush(stdout);
  return status;
}

// The job is closed and *task cleared even when the release fails, so a failed release cannot be
// repeated with the same PeerTask; the status returned is the release's alone.
uint32_t PeerTaskRelease(PeerTask* task) {
  const uint32_t status = EntOdsReleaseTask(task->connection, task->task, 0);
  if (status != 0)
    Failed("releasing the task", status);
  else
    printf("ktspeer: task released\n");
  EntCloseObject(task->view, task->opened);
  *task = PeerTask();
  return status;
}

// On a nonzero status the callers here return without PeerCatalogClose, so a catalog needs closing
// only after 0. Without a default password no login is tried.
uint32_t PeerTaskLogin(const std::string& target, PeerCatalog* catalog) {
  const char* user = SvcGetMessagePtr(0x280057);
  char password[64];
  uint32_t status = SvcGetDefaultPassword(sizeof(password), password);
  if (status == 0) status = PeerCatalogOpen(target.c_str(), user ? user : "", password, catalog);
  OPENSSL_cleanse(password, sizeof(password));
  if (status != 0) Failed(("catalog login to " + target).c_str(), status);
  return status;
}

int PeerTaskSession(const std::string& target, const std::string& what,
                    const std::function<int(const PeerCatalog&, const DTB::YEntContext&)>& body) {
  PeerCatalog catalog;
  if (PeerTaskLogin(target, &catalog) != 0) return 1;
  int code = 1;
  try {
    const DTB::YEntContext context(catalog.context);
    code = body(catalog, context);
  } catch (const TQ::YError& error) {
    // An error with code 0 is reported as 3, since 0 reads as success; Failed makes the exit code
    // 1 either way.
    code = Failed(what.c_str(), error.GetCcode() ? error.GetCcode() : 3);
    printf("ktspeer: %s\n", error.GetSummary().c_str());
  }
  PeerCatalogClose(&catalog);
  fflush(stdout);
  return code;
}

// A wrong word count or an unknown third word gives 2, and a failed login or task gives 1.
int PeerTaskCommand(const std::vector<std::string>& words) {
  const bool restore = words.size() == 3 && words[2] == "--restore";
  if (words.size() < 2 || words.size() > 3 || (words.size() == 3 && !restore)) {
    fprintf(stderr, "usage: ktspeer task HOST[:PORT] [--restore] [-section.key=value ...]\n");
    return 2;
  }
  PeerCatalog catalog;
  if (PeerTaskLogin(words[1], &catalog) != 0) return 1;
  const int code = RunTask(catalog, restore);
  PeerCatalogClose(&catalog);
  return code;
}
