// The catalog service's process-wide state and the catalog lock. Every
// field below the lock is read and changed only by its holder.
#pragma once

#include <cstdint>

#include "sup/core/list_record.h"
#include "sup/core/lock_record.h"
#include "sup/service/instance.h"

enum : uint32_t {
  DTB_STATUS_FATAL_START = 1619,
  DTB_LOAD_INTERVAL = 300,
  DTB_LOAD_INTERVAL_DEBUG = 10,
};

// The five catalog files, in the order they are opened.
enum DtbFile : uint32_t {
  DTB_FILE_HEADER = 0,
  DTB_FILE_OBJECTS,
  DTB_FILE_PROPERTIES,
  DTB_FILE_NAME_INDEX,
  DTB_FILE_PROPERTY_INDEX,
  DTB_FILE_COUNT,
};

struct DtbServiceState {
  _tagSYSINS* instance = nullptr;  // DatabaseInstance
  uint64_t lockHandle = 0;
  _tagSYSSEM* lockRecord = nullptr;
  uint32_t shuttingDown = 0;  // atomic: set by events without the lock
  uint32_t stopRequested = 0;
  uint32_t activeRequests = 0;
  _tagSYSTAGLIST lockList = {};  // LockList
  uint32_t loadInterval = DTB_LOAD_INTERVAL;
  uint64_t mainEventHandler = 0;
  uint64_t connectionEventHandler = 0;
  // Catalog files (handles 0 while closed) and the id of this catalog.
  uint64_t files[DTB_FILE_COUNT] = {};
  uint32_t databaseId = 0;
  uint32_t serialCounter = 0;
  // Batches of logged writes: the lock's depth and which files joined.
  uint32_t lockDepth = 0;
  bool inBatch[DTB_FILE_COUNT] = {};
  bool objectRemoved = false;  // the change released a primary record
  // The indexes may disagree with the records until a check completes.
  bool checkPending = false;
};

DtbServiceState& DtbState();

// The catalog lock: recursive for its owner, waiting without limit. The
// outermost unlock commits the change made under it (the files' batches)
// and returns the commit's status; the lock is free either way. A failed
// commit checks the catalog at once.
uint32_t PrvLockCatalog();
uint32_t PrvUnlockCatalog();
