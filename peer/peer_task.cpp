// The task road as the backup server walks it: log in, add a job object
// with its settings record, open the job for its server view, allocate a
// task for it, send the phases and release the task.
#include "peer/peer_task.h"

#include <openssl/crypto.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "dtb/client/context.h"
#include "dtb/client/object_control.h"
#include "dtb/client/property_calls.h"
#include "dtb/client/view.h"
#include "ods/client/ods_commands.h"
#include "ods/client/task_calls.h"
#include "peer/peer_catalog.h"
#include "sup/config/default_password.h"
#include "sup/core/handle_table.h"
#include "sup/trace/error_message.h"
#include "sup/trace/message_text.h"

namespace {

enum : uint32_t { kJobClass = 832, kSettingsProperty = 0x10208, kSettingsSize = 31 };

// The catalog's default settings of a job: settings word, 3 and 90.
void DefaultSettings(uint8_t (&record)[kSettingsSize]) {
  memset(record, 0, sizeof(record));
  const uint32_t words[] = {0x8B098, 0, 3, 90};
  memcpy(record, words, sizeof(words));
}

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

struct Phase {
  uint32_t phase;
  uint32_t (*send)(uint64_t, uint64_t);
};

int RunTask(const PeerCatalog& catalog, bool restore) {
  const std::string name = "ktspeer task " + std::to_string(getpid());
  _tagGuid job = {};
  uint32_t status = PeerCatalogAdd(catalog, name, kJobClass, &job);
  if (status != 0) return Failed("adding the job object", status);
  uint8_t settings[kSettingsSize];
  DefaultSettings(settings);
  status = EntPutProperty(catalog.view, &job, kSettingsProperty, kSettingsSize, 0, settings);
  if (status != 0) return Failed("putting the job settings", status);
  uint64_t opened = 0, serverView = 0, connection = 0;
  status = EntOpenObject(catalog.view, &job, &opened);
  if (status != 0) return Failed("opening the job", status);
  _tagDTBTKT ticket = {};
  status = ReadField(DTB_HANDLE_VIEW, opened, &_tagENTVIEW::serverView, &serverView);
  if (status == 0)
    status = ReadField(DTB_HANDLE_CONTEXT, catalog.context, &_tagENTCTX::connection, &connection);
  if (status == 0) status = EntGetContextTicket(catalog.context, &ticket);
  uint64_t task = 0;
  if (status == 0)
    status = EntOdsAllocateTask(connection, &job, 0, serverView, 0, 0, &ticket, &task);
  OPENSSL_cleanse(&ticket, sizeof(ticket));
  if (status != 0) {
    EntCloseObject(catalog.view, opened);
    return Failed("allocating the task", status);
  }
  printf("ktspeer: task %llx allocated for job %s\n", static_cast<unsigned long long>(task),
         name.c_str());
  fflush(stdout);
  const Phase backup[] = {{ODS_PHASE_BACKUP_INITIALIZE, EntOdsBackupInitialize},
                          {ODS_PHASE_BACKUP_BEGIN, EntOdsBackupBegin},
                          {ODS_PHASE_BACKUP_END, EntOdsBackupEnd}};
  const Phase restoring[] = {{ODS_PHASE_RESTORE_SELECTION, EntOdsRestoreSelection},
                             {ODS_PHASE_RESTORE_BEGIN, EntOdsRestoreBegin},
                             {ODS_PHASE_RESTORE_END, EntOdsRestoreEnd}};
  int code = 0;
  for (const Phase& phase : restore ? restoring : backup) {
    status = phase.send(connection, task);
    printf("ktspeer: phase %u: status %u (%s)\n", phase.phase, status, SvcGetErrorMessage(status));
    fflush(stdout);
    if (status != 0) {
      code = 1;
      break;
    }
  }
  status = EntOdsReleaseTask(connection, task, 0);
  if (status != 0) code = Failed("releasing the task", status);
  if (status == 0) printf("ktspeer: task released\n");
  EntCloseObject(catalog.view, opened);
  return code;
}

}  // namespace

int PeerTaskCommand(const std::vector<std::string>& words) {
  const bool restore = words.size() == 3 && words[2] == "--restore";
  if (words.size() < 2 || words.size() > 3 || (words.size() == 3 && !restore)) {
    fprintf(stderr, "usage: ktspeer task HOST[:PORT] [--restore] [-section.key=value ...]\n");
    return 2;
  }
  const char* user = SvcGetMessagePtr(0x280057);
  char password[64];
  uint32_t status = SvcGetDefaultPassword(sizeof(password), password);
  PeerCatalog catalog;
  if (status == 0) status = PeerCatalogOpen(words[1].c_str(), user ? user : "", password, &catalog);
  OPENSSL_cleanse(password, sizeof(password));
  if (status != 0) return Failed(("catalog login to " + words[1]).c_str(), status);
  const int code = RunTask(catalog, restore);
  PeerCatalogClose(&catalog);
  return code;
}
