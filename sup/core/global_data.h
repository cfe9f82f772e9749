// The process-wide global data record: all state of the support library in
// one static instance, zero at load. Each runtime service owns a group of
// fields; other deliverables read some fields directly (the flags word, the
// edition flags), so every deliverable uses this one definition.
#pragma once

#include "platform/service_table.h"
#include "sup/core/list_record.h"
#include "sup/thread/event_record.h"
#include "sup/thread/thread.h"

// One handle table (one per handle group 1-15).
struct _tagSYSHTAB {
  _tagSYSSEM lock;
  void* buckets[512];    // bucket 0 is never used
  uint32_t allocated;    // live handles
  uint64_t freeHead;     // handle value of the first free slot, 0: none
  uint32_t bucketCount;  // next bucket number to create (starts at 1)
  uint32_t initialised;  // 1 while the table is usable
};

enum : uint32_t { SYS_PATHMAP_ENTRIES = 64, SYS_TRACE_LEVELS = 500 };

// The registration manager's state. Other threads only ask for a
// registration (requested, delay); the rest belongs to its service thread.
struct _tagSYSREG {
  uint32_t state;        // 0 failed, 2 running, 3 registered and idle
  uint32_t requested;    // 1: a registration was asked for
  uint32_t delay;        // seconds after the last attempt before the next
  uint32_t lastAttempt;  // millisecond tick of the last attempt
  uint64_t registrationTime;
  uint32_t shutdown;      // set by the step's deinitialiser
  uint64_t timer;         // "Sup: Registration Timer"
  _tagSYSSRVTHR service;  // "Sup: Registration Service"
};

struct _tagSYSGLB {
  // 1. global data lock (SvcLockGlobalData)
  _tagSYSSEM globalLock;

  // 2. identity of this node and machine
  _tagGuid nodeId;
  char nodeName[256];
  char machineName[256];

  // 3. profile lock
  _tagSYSSEM profileLock;

  // 4. operating-system facts (OsdInitializeSystem)
  uint32_t osMajor;
  uint32_t osMinor;
  uint32_t osMinorMinor;
  uint32_t osBuild;
  uint32_t osType;  // 2 server, 3 workstation, 4 small/essential business, 5 9x
  uint32_t osFlags;
  char platformName[4];        // "win"
  char processorArch[16];      // "x86_64", "x86", ...
  char moduleNamePattern[32];  // "$prefix$win%s.so"
  char editionName[136];

  // 5. object-id counter
  uint32_t objectIdCounter;

  // 6. modules and registration; start-up error; the "sup" instance
  uint64_t moduleLock;
  // the module registered last: valid from _ModuleLoad to the loader's read
  uint64_t lastModuleHandle;
  struct _tagSYSMOD* lastModule;
  uint32_t fatalError;
  uint64_t supInstance;

  // 7. session settings and listening socket (session layer)
  uint32_t sessionMode;  // 0 primary, 1 secondary, 2 standalone
  // socket defaults (PrvInitSockets), then the configuration's values
  uint32_t connectTimeout;        // ms
  uint32_t inactivityTimeout;     // ms
  uint32_t socketSendBufferSize;  // SO_SNDBUF; 0xFFFFFFFF: the system's
  uint32_t socketRecvBufferSize;  // SO_RCVBUF; 0xFFFFFFFF: the system's
  uint32_t socketSendCap;         // largest piece of one send; 0xFFFFFFFF: none
  uint32_t disableNagle;          // 1: new sockets get TCP_NODELAY
  uint32_t agentPort;             // configured agent port; 0: the brand's
  uint32_t socketConnectRetry;    // extra connect attempts of SvcConnect
  uint32_t maxCommandLength;      // largest commandLength accepted; 0: the default

  // 8. start-up state
  uint32_t pathMapBuilt;
  uint32_t flags;
  uint32_t doneMask;
  uint32_t refCounts[32];
  char commandLine[512];
  char programFileName[768];

  // 9. record manager lock, language, message catalogue table
  uint64_t recordManagerLock;
  char language[8];
  struct _tagSYSMSG* messageControl[256];  // loaded catalogue of each group

  // 10. tracked memory
  _tagSYSSEM memoryLock;
  _tagSYSLIST memoryList;
  uint32_t memoryAllocErrors;
  uint32_t memoryReleaseErrors;
  uint32_t memoryLiveCount;
  uint32_t memoryPeakCount;
  uint64_t memoryLiveBytes;
  uint64_t memoryPeakBytes;

  // 11. thread list
  _tagSYSSEM threadLock;
  _tagSYSLIST threadList;

  // 12. the handle tables, groups 1-15 at index 0-14
  _tagSYSHTAB handleTables[15];

  // 13. work pool, timer thread, macro contexts, path map, trace flags
  uint32_t workState;     // 0 before start-up, 1 running, 2 stopping
  _tagSYSSEM workLock;    // guards the lists, the busy count and item flags
  _tagSYSSEM workSignal;  // one raise per queued item
  _tagSYSLIST workQueue;  // oldest first
  _tagSYSLIST workFreeList;
  uint32_t workThreadCount;    // live pool threads (interlocked)
  uint32_t workStartingCount;  // pool threads started but not yet counted
  uint32_t workBusyCount;      // pool threads working through the queue
  uint32_t timerRunning;       // the timer service's running flag
  uint64_t macroContext;       // the global macro context, pinned while it exists
  void* macroContextData;      // its keys, read without a pin
  char* pathMap[SYS_PATHMAP_ENTRIES];
  uint8_t traceEnabled[SYS_TRACE_LEVELS];

  // 14. instance tracking; event layer; lock of the 64-bit counters
  _tagSYSTAGLIST instanceTracking;
  uint64_t instanceTrackingHandler;
  uint32_t eventsOn;
  uint64_t systemEventHandler;
  uint64_t remoteFileEventHandler;  // "Sup: Rfi event handler"
  _tagSYSEVENT eventSlot;  // built-in handler slot: before the layer is on, or no out handle
  _tagSYSSEM counterLock;

  // 15. operating-system edition flags (1 = true) and service pack
  uint32_t isWin95;
  uint32_t isWin98;
  uint32_t isWinME;
  uint32_t suiteTerminal;
  uint32_t suiteSmallBusiness;
  uint32_t suiteBackOffice;
  uint32_t suiteDatacenter;
  uint32_t suiteEnterprise;
  uint32_t serverProduct;
  uint32_t domainController;
  uint32_t ebsManagement;
  uint32_t ebsMessaging;
  uint32_t ebsSecurity;
  uint32_t workstationProduct;
  uint32_t isServer;
  char servicePack[128];

  // 16. event window state
  uint32_t eventWindowMessage;
  uint32_t eventWindowStop;
  HANDLE eventWindow;
  uint64_t eventWindowSocket;

  // 17. dump settings
  uint32_t dumpFlags;
  uint32_t dumpErrorCode;
  uint32_t dumpLine;
  uint32_t dumpOnce;
  char dumpSourceFile[64];
  char dumpFilePath[4096];

  // 18. service table (SvcRegisterService): changed under the global data
  // lock, read without it; id 0 marks a free entry
  uint32_t serviceIds[64];
  uint64_t serviceInstances[64];
  void* serviceRecords[64];

  // 19. hosting service: its status handle (null when the process is no
  // Windows service; the host sets it and the service type), its last
  // status, and the check points handed out so far (the next is one more)
  HANDLE serviceStatusHandle;
  platform::SERVICE_STATUS serviceStatus;
  uint32_t serviceCheckPointsUsed;

  // 20. registration manager
  _tagSYSREG registration;

  // Settings this build reads once when the system profile opens.
  uint8_t scrambleKey[5];  // C1, C2, C3, C4, step
};

// Returns the process's record. Never null.
SVCAPI _tagSYSGLB* SvcGetGlobalDataEx();
// Stores the record's address in *out and returns it.
SVCAPI _tagSYSGLB* SvcGetGlobalData(_tagSYSGLB** out);
// Enter / leave the global data lock (re-entrant for its owner; waits
// without limit). Return 0. Before the lock exists they do nothing.
SVCAPI uint32_t SvcLockGlobalData();
SVCAPI uint32_t SvcUnlockGlobalData();

// Basic Services hooks: create / delete the global data lock. The create
// gives OsdAllocateSemaphore's status.
SVCAPI uint32_t PrvInitGlobalDataLock();
SVCAPI uint32_t PrvDeinitGlobalDataLock();
