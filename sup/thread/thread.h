// Threads of the system: every thread the library starts for itself goes
// through SvcAllocateThread, which gives it a name, up to eight argument
// variants and an entry in the process thread list. On top of it: service
// threads (sleep on a signal event until woken or told to stop), the pauses
// of every polling loop, priorities, and the time functions.
//
// Status codes: 0; 14 the memory block or the thread could not be had;
// 3 the thread layer is not on; 64 the calling thread is not registered;
// 2 a service thread is told to stop. The thread list is guarded by
// _tagSYSGLB::threadLock (kind 1), taken inside every function here; a
// thread's end raises its end-of-thread event outside that lock. Threads
// stop cooperatively: none of the pauses looks at the shutdown state.
#pragma once

#include "sup/core/list_record.h"

enum : uint32_t {
  SVC_THREAD_MAX_ARGUMENTS = 8,
  SVC_THREAD_NAME_SIZE = 32,  // 31 bytes of whole characters and a NUL
  SVC_THREAD_MIN_STACK = 2048,
  SVC_THREAD_MAX_STACK = 0x10000,
  SVC_EVENT_THREAD_ENDED = 0x10018,  // data: one variant of type 5, the thread id
};

// entry(argument count, first argument); the result is not looked at.
typedef uint32_t (*SVC_THREAD_ENTRY)(uint32_t argumentCount, _tagVariant* arguments);

// The environment block of a registered thread ("Sup: Thread Env Block").
struct _tagSYSTHR {
  _tagSYSITEM link;    // membership of the thread list
  uint32_t stackSize;  // requested, then the size recorded for the thread
  uint32_t threadId;   // written by the thread itself; 0 until it runs
  uint32_t argumentCount;
  _tagVariant arguments[SVC_THREAD_MAX_ARGUMENTS];
  char name[SVC_THREAD_NAME_SIZE];
  uint32_t cleanup;  // 1: raise SVC_EVENT_THREAD_ENDED when the thread ends
  SVC_THREAD_ENTRY entry;
};

// A service thread as its owner keeps it.
enum : uint32_t { SVC_SERVICE_STOPPED = 0, SVC_SERVICE_RUNNING = 1, SVC_SERVICE_STOPPING = 2 };
struct _tagSYSSRVTHR {
  uint32_t state;           // SVC_SERVICE_*; read and written atomically
  uint64_t event;           // signal event "Sup: Service"
  _tagSYSSEM* eventRecord;  // pinned for the record's life
};

// Starts a thread running entry(count, copies of the arguments). At most 8
// arguments are copied (a larger count is cut to 8); the name is cut to 31
// bytes of whole characters; the stack size is recorded clamped to
// 2048-65536 and rounded down to a multiple of 16. 0, the memory block's
// failure, 14 when the thread cannot be started (nothing is left in the
// list then), 3 before the thread layer is on, 36 without an entry. An
// exception that leaves the entry is traced at CRITICAL and ends only that
// thread.
SVCAPI uint32_t SvcAllocateThread(SVC_THREAD_ENTRY entry, const char* name, uint32_t stackSize,
                                  uint32_t argumentCount, const _tagVariant* arguments);
// Ends the calling thread at once; a registered thread first leaves the
// thread list as if its entry had returned. Does not return.
SVCAPI void SvcReleaseThread();

SVCAPI uint32_t SvcGetCurrentThreadId(uint32_t* id);
SVCAPI uint32_t SvcGetCurrentThreadIdEx();

// The calling thread's registered name, cut to size bytes (terminator
// included). 64 and an empty text when the thread is not registered.
SVCAPI uint32_t SvcGetThreadName(uint32_t size, char* text);
// Renames the calling thread (31 bytes at most); when size is non-zero the
// old name is first copied into oldName (size bytes). 64 when the thread is
// not registered (nothing changed).
SVCAPI uint32_t SvcSetThreadName(const char* name, uint32_t size, char* oldName);
// The calling thread's environment block, or null when not registered.
SVCAPI _tagSYSTHR* SvcGetThreadEnvironment();
// Marks the registered thread with that id for the end-of-thread event.
// 0, or 64 when no registered thread has that id.
SVCAPI uint32_t SvcSetThreadCleanupEvent(uint32_t threadId);

// Creates the record's event, sets state 1 and starts the thread; on any
// failure the record is left stopped with no event and the code returned.
SVCAPI uint32_t SvcAllocateServiceThread(SVC_THREAD_ENTRY entry, const char* name,
                                         uint32_t stackSize, uint32_t argumentCount,
                                         const _tagVariant* arguments, _tagSYSSRVTHR* service);
// Called by the service thread: 2 at once unless running; otherwise waits
// for a signal (no limit) and gives the wait's error, 0 when still running
// afterwards, else 2.
SVCAPI uint32_t SvcWaitForService(_tagSYSSRVTHR* service);
// Wakes the service thread once.
SVCAPI uint32_t SvcSignalServiceThread(_tagSYSSRVTHR* service);
// Called by the service thread as the last thing before its entry returns:
// state 0. Returns 0.
SVCAPI uint32_t SvcTerminateServiceThread(_tagSYSSRVTHR* service);
// Asks a running service thread to stop and waits (no limit) until it has
// acknowledged, then frees the event; of a thread that ended by itself it
// frees the event only. Returns 0.
SVCAPI uint32_t SvcReleaseServiceThread(_tagSYSSRVTHR* service);

// Yield the processor / yield and sleep 1 ms / sleep. Return 0.
SVCAPI uint32_t SvcDispatch();
SVCAPI uint32_t SvcPollingDispatch();
SVCAPI uint32_t SvcDelay(uint32_t milliseconds);
// 0 idle, 2 above normal, 3 highest, 4 below normal, 5 lowest, 6 time
// critical, anything else normal. Returns 0.
SVCAPI uint32_t SvcSetPriority(uint32_t level);

// Millisecond tick count since system start (wraps; compare differences).
SVCAPI uint32_t SvcGetTimeInMilliseconds();
// Seconds since 1970-01-01 UTC.
SVCAPI uint64_t SvcGetTime();
// Local time of a calendar time as "%x %X", "%X" or "%x": the characters
// written, 0 when the buffer is too small.
SVCAPI uint32_t SvcGetDateTimeString(uint64_t time, uint32_t size, char* buffer);
SVCAPI uint32_t SvcGetTimeString(uint64_t time, uint32_t size, char* buffer);
SVCAPI uint32_t SvcGetDateString(uint64_t time, uint32_t size, char* buffer);
// Weeks, days, hours, minutes and seconds of a duration from the catalogue
// texts of group 40 (41-50), cut to size bytes of whole characters.
// Returns 0.
SVCAPI uint32_t SvcGetElapsedTimeString(uint32_t seconds, uint32_t size, char* buffer);

// Basic Services: the thread layer's hook and the list lock / wait (about
// 5 s at most) for the list to empty, then delete the lock.
SVCAPI uint32_t PrvInitThreads();
SVCAPI uint32_t PrvDeinitThreads();
