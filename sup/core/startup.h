// Start-up and shutdown of the support library in a process. Start-up is a
// fixed sequence of named steps in two tables (basic, system); the flags of
// SvcInitialize select them by bit. Each step has a reference count, so a
// step asked for twice starts once and stops with its last user.
//
// Start-up and shutdown are not locked against each other: a process calls
// them from one thread, one at a time.
#pragma once

#include "sup/core/sup_types.h"

// Flags of SvcInitialize / SvcDeinitialize beyond the step bits.
enum : uint32_t {
  SVC_INIT_BASIC_SERVICES = 1u << 0,
  SVC_INIT_SYSTEM_MANAGER = 1u << 1,
  SVC_INIT_CONNECTION_MANAGER = 1u << 2,
  SVC_INIT_RECORD_MANAGER = 1u << 5,
  SVC_INIT_DRIVER_MANAGER = 1u << 17,
  SVC_INIT_REGISTRATION_MANAGER = 1u << 19,
  SVC_INIT_WINPE = 0x100000,
  SVC_INIT_STANDALONE = 0x200000,
  SVC_INIT_CONSOLE_HANDLED = 0x20000000,
  SVC_INIT_INSTALLER = 0x40000000,
};

// Support events of start-up.
enum : uint32_t {
  SVC_EVENT_PROGRESS = 0x10001,          // one variant 110: the text
  SVC_EVENT_STARTUP_COMPLETE = 0x10011,  // one variant 5: the flags
  SVC_EVENT_SYSTEM_SHUTDOWN = 0x10013,   // no data
  SVC_EVENT_DRIVER_MANAGER_STOP = 0x10019,
};

// One row of a start-up table. Rows of the basic table ignore the profile
// handle; rows of the system table get the open system profile.
struct _tagSYSINIT {
  uint32_t flagBit;  // 0-31: the step's bit in the flags word
  const char* name;
  uint32_t (*init)(uint64_t profile);
  uint32_t (*deinit)();
};

// Starts the steps the flags select on a start-up thread and waits for it.
// Returns the first failing step's code (what that call started is undone
// first), 14 when the thread cannot be made, 3 when its COM set-up fails.
SVCAPI uint32_t SvcInitialize(uint32_t flags, uint32_t argc, char** argv);
// Counts down the steps the flags select and stops those whose count was 1.
// Returns 0.
SVCAPI uint32_t SvcDeinitialize(uint32_t flags);

// The start-up body (runs on the start-up thread) and the shutdown body.
SVCAPI uint32_t PrvInitialize(uint32_t flags, uint32_t argc, char** argv);
SVCAPI uint32_t PrvDeinitialize(uint32_t flags);
// Runs the rows whose bit is set in the flags word: a row with count 0 is
// initialised; every passed row is counted. The first non-zero init result
// is returned at once.
SVCAPI uint32_t PrvRunStartupTable(const _tagSYSINIT* rows, uint32_t count, uint64_t profile);
// Raises the system shutdown event, then, last row first, stops rows whose
// count is 1 and counts every selected row down. Returns 0.
SVCAPI uint32_t PrvRunShutdownTable(const _tagSYSINIT* rows, uint32_t count);
// Joins the arguments into the command line and derives the path map from
// argv[0] (a Windows path). Only while Basic Services are not running.
SVCAPI void PrvBuildPathMap(uint32_t argc, char** argv);
// Formats a progress text (at most 511 bytes) and raises it as event
// 0x10001. Returns 0.
SVCAPI uint32_t SvcInitDeinitMessage(const char* format, ...);

// Records a fatal start-up error (a code of 0 leaves the recorded one) /
// returns it. SvcInitialize and SvcDeinitialize clear it.
SVCAPI void SvcSetFatalError(uint32_t code);
SVCAPI uint32_t SvcGetFatalError();
