/*
 * Keeps one process-wide table of the ESE backup client's entry points and wraps the calls with
 * traces. Ex2BindEseClient fills the table and Ex2UnbindEseClient empties it; the wrappers call
 * through it without a test, so a successful bind has to come first. Ex2Prepare, Ex2RestoreOpen
 * and Ex2RestoreReopen hand out the context that the later backup or restore calls take. Results
 * go back to the caller unchanged, since the traces only report them.
 */
#include "ods/dd/exc/ese_calls.h"

#include <string>

#include "platform/module_library.h"
#include "platform/utf16_text.h"
#include "sup/trace/trace.h"

const char16_t kEx2Annotation[] = u"Microsoft Information Store";

namespace {

// The table and the library handle belong together: outside a running bind or unbind, either both
// are set or both are empty. No lock guards them, so neither step may overlap a call through the
// table.
Ex2EseClient g_client{};
HANDLE g_library = nullptr;

// F is deduced from the slot, so the address gets the type declared in Ex2EseClient. A missing
// name leaves the slot null.
template <typename F>
bool Bind(F* slot, const char* name) {
  *slot = reinterpret_cast<F>(platform::GetProcAddress(g_library, name));
  return *slot != nullptr;
}

void Calling(const char* name) { Msg(EXCHANGE, "EX2: Calling %s", name); }

// The client call is the second argument and has already run when this is entered, which is why
// Calling must be a statement of its own before it.
uint32_t Checked(const char* name, uint32_t result) {
  if (result) Msg(CRITICAL, "EX2: %s failed [%x]", name, result);
  return result;
}

// Null gives an empty string, so an absent path can be traced as well.
std::string Narrow(const char16_t* text) {
  std::string out;
  if (text) platform::Utf16ToUtf8Text(text, &out);
  return out;
}

}  // namespace

// A repeated call returns true at once. After a failure the handle is null again, so a later call
// makes a fresh attempt.
bool Ex2BindEseClient() {
  if (g_library) return true;
  g_library = platform::LoadLibrary("esebcli2.dll");
  if (!g_library) return false;
  Ex2EseClient& c = g_client;
  const bool bound =
      Bind(&c.getNodes, "HrESEBackupRestoreGetNodes") &&
      Bind(&c.freeNodes, "ESEBackupRestoreFreeNodes") && Bind(&c.prepare, "HrESEBackupPrepare") &&
      Bind(&c.freeInstanceInfo, "ESEBackupFreeInstanceInfo") &&
      Bind(&c.freeRegisteredInfo, "ESEBackupRestoreFreeRegisteredInfo") &&
      Bind(&c.setup, "HrESEBackupSetup") && Bind(&c.openFile, "HrESEBackupOpenFile") &&
      Bind(&c.readFile, "HrESEBackupReadFile") && Bind(&c.closeFile, "HrESEBackupCloseFile") &&
      Bind(&c.getLogAndPatchFiles, "HrESEBackupGetLogAndPatchFiles") &&
      Bind(&c.free, "ESEBackupFree") && Bind(&c.truncateLogs, "HrESEBackupTruncateLogs") &&
      Bind(&c.instanceEnd, "HrESEBackupInstanceEnd") && Bind(&c.end, "HrESEBackupEnd") &&
      Bind(&c.restoreOpen, "HrESERestoreOpen") && Bind(&c.restoreReopen, "HrESERestoreReopen") &&
      Bind(&c.restoreAddDatabase, "HrESERestoreAddDatabase") &&
      Bind(&c.restoreGetEnvironment, "HrESERestoreGetEnvironment") &&
      Bind(&c.restoreSaveEnvironment, "HrESERestoreSaveEnvironment") &&
      Bind(&c.restoreComplete, "HrESERestoreComplete") &&
      Bind(&c.restoreClose, "HrESERestoreClose") &&
      Bind(&c.restoreOpenFile, "HrESERestoreOpenFile") &&
      Bind(&c.restoreWriteFile, "HrESERestoreWriteFile") &&
      Bind(&c.restoreCloseFile, "HrESERestoreCloseFile");
  // One missing name drops the whole library, so that no half-filled table is left behind.
  if (!bound) Ex2UnbindEseClient();
  return bound;
}

// Clearing the table keeps pointers into the unloaded library from being called. References from
// Ex2Ese stay valid and then show null slots, which is what Stop in the driver entry tests for.
void Ex2UnbindEseClient() {
  if (g_library) platform::FreeLibrary(g_library);
  g_library = nullptr;
  g_client = Ex2EseClient{};
}

const Ex2EseClient& Ex2Ese() { return g_client; }

// The node lookup traces for itself.
uint32_t Ex2GetNodes(platform::ESE_NODE** tree) { return g_client.getNodes(nullptr, tree); }

// The count, info and context are outputs. The info array is the client's memory and goes back
// through its freeInstanceInfo entry.
uint32_t Ex2Prepare(const char16_t* server, uint32_t* count, platform::ESE_INSTANCE_INFO** info,
                    void** context) {
  Calling("HrESEBackupPrepare");
  return Checked("HrESEBackupPrepare",
                 g_client.prepare(server, kEx2Annotation, count, info, context));
}

// Traces the backup type in place of the usual calling line; a type other than 1 is shown as
// incremental or differential but passed on as it is.
uint32_t Ex2Setup(void* context, uint64_t instanceId, uint32_t type) {
  if (!context) {
    Msg(CRITICAL, "EX2: hContext is null");
    return 36;
  }
  Msg(EXCHANGE,
      type == 1 ? "EX2: Backup Type [Full]" : "EX2: Backup Type [Incremental/Differential]");
  return Checked("HrESEBackupSetup", g_client.setup(context, instanceId, type));
}

uint32_t Ex2OpenFile(void* context, const char16_t* path, uint32_t hint, void** file,
                     uint64_t* size) {
  Calling("HrESEBackupOpenFile");
  return Checked("HrESEBackupOpenFile", g_client.openFile(context, path, hint, 1, file, size));
}

// The end of a file arrives as a result other than 0, so Checked would log a critical failure for
// a file that was read normally.
uint32_t Ex2ReadFile(void* context, void* file, void* buffer, uint32_t size, uint32_t* read) {
  return g_client.readFile(context, file, buffer, size, read);
}

uint32_t Ex2CloseFile(void* context, void* file) {
  Calling("HrESEBackupCloseFile");
  return Checked("HrESEBackupCloseFile", g_client.closeFile(context, file));
}

// The list is allocated by the client and must be released through its free entry.
uint32_t Ex2GetLogAndPatchFiles(void* context, char16_t** files) {
  Calling("HrESEBackupGetLogAndPatchFiles");
  return Checked("HrESEBackupGetLogAndPatchFiles", g_client.getLogAndPatchFiles(context, files));
}

// Truncation deletes log files, so it belongs after the databases and logs have been stored.
uint32_t Ex2TruncateLogs(void* context) {
  Calling("HrESEBackupTruncateLogs");
  return Checked("HrESEBackupTruncateLogs", g_client.truncateLogs(context));
}

// Has no calling line; only a failure leaves a trace. The success value is passed on unchanged.
uint32_t Ex2InstanceEnd(void* context, uint32_t success) {
  return Checked("HrESEBackupInstanceEnd", g_client.instanceEnd(context, success));
}

// Ends the session, so the context must not be used afterwards.
uint32_t Ex2End(void* context) {
  Calling("HrESEBackupEnd");
  return Checked("HrESEBackupEnd", g_client.end(context));
}

uint32_t Ex2RestoreOpen(const char16_t* server, const char16_t* source, const char16_t* logPath,
                        void** context) {
  Calling("HrESERestoreOpen");
  return Checked("HrESERestoreOpen",
                 g_client.restoreOpen(server, kEx2Annotation, source, logPath, context));
}

// Takes no source name, unlike Ex2RestoreOpen: it picks up a restore that was already opened for
// this log path.
uint32_t Ex2RestoreReopen(const char16_t* server, const char16_t* logPath, void** context) {
  Calling("HrESERestoreReopen");
  return Checked("HrESERestoreReopen",
                 g_client.restoreReopen(server, kEx2Annotation, logPath, context));
}

// Its failure line has a wording of its own, without "failed", so it does not go through Checked.
uint32_t Ex2RestoreAddDatabase(void* context, const char16_t* name, const uint8_t* guid,
                               const char16_t* streams, char16_t** destinations) {
  Calling("HrESERestoreAddDatabase");
  const uint32_t result = g_client.restoreAddDatabase(context, name, guid, streams, destinations);
  if (result) Msg(CRITICAL, "EX2: HrESERestoreAddDatabase [%x]", result);
  return result;
}

uint32_t Ex2RestoreGetEnvironment(void* context, void** environment) {
  Calling("HrESERestoreGetEnvironment");
  return Checked("HrESERestoreGetEnvironment",
                 g_client.restoreGetEnvironment(context, environment));
}

uint32_t Ex2RestoreSaveEnvironment(void* context) {
  Calling("HrESERestoreSaveEnvironment");
  return Checked("HrESERestoreSaveEnvironment", g_client.restoreSaveEnvironment(context));
}

// The arguments are traced before the call so that they are on record if it fails. A null path
// shows as empty text but reaches the client as null. The traced flag and the last argument are
// separate literals and have to be changed together.
uint32_t Ex2RestoreComplete(void* context, const char16_t* checkpointPath, const char16_t* logPath,
                            const char16_t* instance) {
  Calling("HrESERestoreComplete");
  Msg(EXCHANGE, "EX2: checkpointFilePath [%s]", Narrow(checkpointPath).c_str());
  Msg(EXCHANGE, "EX2: logFilePath        [%s]", Narrow(logPath).c_str());
  Msg(EXCHANGE, "EX2: instanceName       [%s]", Narrow(instance).c_str());
  Msg(EXCHANGE, "EX2: flag               [%d]", 1);
  return Checked("HrESERestoreComplete",
                 g_client.restoreComplete(context, checkpointPath, logPath, instance, 1));
}

uint32_t Ex2RestoreClose(void* context, uint32_t abort) {
  Calling("HrESERestoreClose");
  return Checked("HrESERestoreClose", g_client.restoreClose(context, abort));
}

// Checked is left out because a result other than 0 can simply mean that the caller has to write
// the file itself.
uint32_t Ex2RestoreOpenFile(void* context, const char16_t* path, void** file) {
  return g_client.restoreOpenFile(context, path, 1, file);
}

// Runs once per buffer, so the size goes to the detail level. The failure code is printed in
// decimal: 112 appears as 112, where Checked would show 70.
uint32_t Ex2RestoreWriteFile(void* context, void* file, const void* buffer, uint32_t length) {
  Msg(EXCHANGE_DETAIL, "EX2: Writing %ld bytes to file", length);
  const uint32_t result = g_client.restoreWriteFile(context, file, buffer, length);
  if (result) Msg(CRITICAL, "EX2: Unable to write file (%ld)", result);
  return result;
}

uint32_t Ex2RestoreCloseFile(void* context, void* file) {
  Calling("HrESERestoreCloseFile");
  return Checked("HrESERestoreCloseFile", g_client.restoreCloseFile(context, file));
}
