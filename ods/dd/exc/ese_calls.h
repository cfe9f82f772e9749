// The ESE backup client ("esebcli2.dll"), bound when the module loads, and
// the thin wrappers that trace each call in one form: "EX2: Calling <name>"
// before it and, when the result is not 0, "EX2: <name> failed [%x]" at
// level 400 after it. Results are the library's (ESE or Win32 codes).
#pragma once

#include <cstdint>

#include "platform/ese_client.h"

struct Ex2EseClient {
  platform::HrESEBackupRestoreGetNodesFn getNodes;
  platform::ESEBackupRestoreFreeNodesFn freeNodes;
  platform::HrESEBackupPrepareFn prepare;
  platform::ESEBackupFreeInstanceInfoFn freeInstanceInfo;
  platform::ESEBackupRestoreFreeRegisteredInfoFn freeRegisteredInfo;
  platform::HrESEBackupSetupFn setup;
  platform::HrESEBackupOpenFileFn openFile;
  platform::HrESEBackupReadFileFn readFile;
  platform::HrESEBackupCloseFileFn closeFile;
  platform::HrESEBackupGetLogAndPatchFilesFn getLogAndPatchFiles;
  platform::ESEBackupFreeFn free;
  platform::HrESEBackupTruncateLogsFn truncateLogs;
  platform::HrESEBackupInstanceEndFn instanceEnd;
  platform::HrESEBackupEndFn end;
  platform::HrESERestoreOpenFn restoreOpen;
  platform::HrESERestoreReopenFn restoreReopen;
  platform::HrESERestoreAddDatabaseFn restoreAddDatabase;
  platform::HrESERestoreGetEnvironmentFn restoreGetEnvironment;
  platform::HrESERestoreSaveEnvironmentFn restoreSaveEnvironment;
  platform::HrESERestoreCompleteFn restoreComplete;
  platform::HrESERestoreCloseFn restoreClose;
  platform::HrESERestoreOpenFileFn restoreOpenFile;
  platform::HrESERestoreWriteFileFn restoreWriteFile;
  platform::HrESERestoreCloseFileFn restoreCloseFile;
};

// Loads "esebcli2.dll" and binds every entry point; false (nothing held)
// when the library or one of them is missing.
bool Ex2BindEseClient();
void Ex2UnbindEseClient();
const Ex2EseClient& Ex2Ese();

uint32_t Ex2GetNodes(platform::ESE_NODE** tree);
uint32_t Ex2Prepare(const char16_t* server, uint32_t* count, platform::ESE_INSTANCE_INFO** info,
                    void** context);
// type 1 full, 2 logs only. Null context: 36 after "EX2: hContext is null".
uint32_t Ex2Setup(void* context, uint64_t instanceId, uint32_t type);
uint32_t Ex2OpenFile(void* context, const char16_t* path, uint32_t hint, void** file,
                     uint64_t* size);
// 38 (Win32) at the end of the file; no failure trace.
uint32_t Ex2ReadFile(void* context, void* file, void* buffer, uint32_t size, uint32_t* read);
uint32_t Ex2CloseFile(void* context, void* file);
uint32_t Ex2GetLogAndPatchFiles(void* context, char16_t** files);
uint32_t Ex2TruncateLogs(void* context);
uint32_t Ex2InstanceEnd(void* context, uint32_t success);
uint32_t Ex2End(void* context);
uint32_t Ex2RestoreOpen(const char16_t* server, const char16_t* source, const char16_t* logPath,
                        void** context);
uint32_t Ex2RestoreReopen(const char16_t* server, const char16_t* logPath, void** context);
uint32_t Ex2RestoreAddDatabase(void* context, const char16_t* name, const uint8_t* guid,
                               const char16_t* streams, char16_t** destinations);
uint32_t Ex2RestoreGetEnvironment(void* context, void** environment);
uint32_t Ex2RestoreSaveEnvironment(void* context);
uint32_t Ex2RestoreComplete(void* context, const char16_t* checkpointPath, const char16_t* logPath,
                            const char16_t* instance);
uint32_t Ex2RestoreClose(void* context, uint32_t abort);
// 0xC7FF0FA5: the file is not ESE's and is written without it; no traces.
uint32_t Ex2RestoreOpenFile(void* context, const char16_t* path, void** file);
// A failure gives its code after "EX2: Unable to write file (%ld)".
uint32_t Ex2RestoreWriteFile(void* context, void* file, const void* buffer, uint32_t length);
uint32_t Ex2RestoreCloseFile(void* context, void* file);

// The annotation every open passes.
extern const char16_t kEx2Annotation[];
