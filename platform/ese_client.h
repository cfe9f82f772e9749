// The ESE backup client of the emulated Exchange 2000-2007 server: the
// records and entry points of "esebcli2.dll", shared by the stand-in
// (platform/ese_client.cpp) and the storage-group agent that binds them.
//
// The set is present on a machine whose root holds "ese.ini" (unless
// [libraries] of machine.ini removes it). The script:
//   [tree]            root=NAME, children=A,B   the backup node tree
//   [group:NAME]      one per storage group, in ESE order: id=, logFolder=,
//                     logPrefix=, circular=0|1, and per database
//                     database=NAME|GUID (32 hex)|file;file|mounted(0|1)
//   [results]         CallName=0xC8000230,0   each call's results in turn,
//                     the last repeating; 0 runs the call as it would
//   [messages]        0xC8000230=text   the message table
// Each call appends "name<TAB>arguments<TAB>0x%08X" to "ese.calls" in the
// machine root. While the service "MSExchangeIS" is not running,
// GetNodes, Prepare, RestoreOpen and RestoreReopen answer 0xC7FF07D7.
#pragma once

#include <cstdint>
#include <string>

#include "platform/module_library.h"
#include "platform/types.h"

namespace platform {

enum : uint32_t {
  ESE_NOT_RUNNING = 0xC7FF07D7,
  ESE_DATABASE_IN_USE = 0xC7FE1F41,
  ESE_CIRCULAR_LOGGING = 0xC800020E,
  ESE_NO_FULL_BACKUP = 0xC8000230,
  ESE_NOT_AN_ESE_FILE = 0xC7FF0FA5,
  ESE_BAD_CONTEXT = 0xC7FF0FA6,
  ESE_END_OF_FILE = 38,  // ERROR_HANDLE_EOF
};

struct ESE_NODE {
  char16_t* name;
  ESE_NODE* next;      // sibling
  ESE_NODE* children;  // first child
};

struct ESE_DATABASE_INFO {
  char16_t* displayName;
  char16_t* streams;  // NUL-terminated paths ended by an empty one
  uint8_t guid[16];
};

struct ESE_INSTANCE_INFO {
  uint64_t instanceId;
  char16_t* groupName;
  uint32_t databaseCount;
  ESE_DATABASE_INFO* databases;
};

typedef uint32_t (*HrESEBackupRestoreGetNodesFn)(const char16_t* computer, ESE_NODE** tree);
typedef void (*ESEBackupRestoreFreeNodesFn)(ESE_NODE* tree);
typedef uint32_t (*HrESEBackupPrepareFn)(const char16_t* server, const char16_t* annotation,
                                         uint32_t* count, ESE_INSTANCE_INFO** info,
                                         HANDLE* context);
typedef void (*ESEBackupFreeInstanceInfoFn)(uint32_t count, ESE_INSTANCE_INFO* info);
typedef void (*ESEBackupRestoreFreeRegisteredInfoFn)(uint32_t count, void* info);
typedef uint32_t (*HrESEBackupSetupFn)(HANDLE context, uint64_t instanceId, uint32_t type);
typedef uint32_t (*HrESEBackupOpenFileFn)(HANDLE context, const char16_t* path, uint32_t hint,
                                          uint32_t sections, HANDLE* file, uint64_t* size);
typedef uint32_t (*HrESEBackupReadFileFn)(HANDLE context, HANDLE file, void* buffer, uint32_t size,
                                          uint32_t* read);
typedef uint32_t (*HrESEBackupCloseFileFn)(HANDLE context, HANDLE file);
typedef uint32_t (*HrESEBackupGetLogAndPatchFilesFn)(HANDLE context, char16_t** files);
typedef void (*ESEBackupFreeFn)(void* block);
typedef uint32_t (*HrESEBackupTruncateLogsFn)(HANDLE context);
typedef uint32_t (*HrESEBackupInstanceEndFn)(HANDLE context, uint32_t success);
typedef uint32_t (*HrESEBackupEndFn)(HANDLE context);
typedef uint32_t (*HrESERestoreOpenFn)(const char16_t* server, const char16_t* annotation,
                                       const char16_t* source, const char16_t* logPath,
                                       HANDLE* context);
typedef uint32_t (*HrESERestoreReopenFn)(const char16_t* server, const char16_t* annotation,
                                         const char16_t* logPath, HANDLE* context);
// *destinations: paths as streams are (ESEBackupFree).
typedef uint32_t (*HrESERestoreAddDatabaseFn)(HANDLE context, const char16_t* name,
                                              const uint8_t* guid, const char16_t* streams,
                                              char16_t** destinations);
typedef uint32_t (*HrESERestoreGetEnvironmentFn)(HANDLE context, void** environment);
typedef uint32_t (*HrESERestoreSaveEnvironmentFn)(HANDLE context);
typedef uint32_t (*HrESERestoreCompleteFn)(HANDLE context, const char16_t* checkpointPath,
                                           const char16_t* logPath, const char16_t* instance,
                                           uint32_t flags);
typedef uint32_t (*HrESERestoreCloseFn)(HANDLE context, uint32_t abort);
typedef uint32_t (*HrESERestoreOpenFileFn)(HANDLE context, const char16_t* path, uint32_t sections,
                                           HANDLE* file);
typedef uint32_t (*HrESERestoreWriteFileFn)(HANDLE context, HANDLE file, const void* buffer,
                                            uint32_t length);
typedef uint32_t (*HrESERestoreCloseFileFn)(HANDLE context, HANDLE file);

// The set of "esebcli2.dll" (platform/system_libraries.h).
SystemLibrary EseClientLibrary();

// Contexts, files and lists handed out and not yet closed or freed.
uint32_t EseLiveObjects();

}  // namespace platform
