// Tasks: allocation with their catalog contexts and view, release by kind
// (full tasks end their begun phases; dummy and private tasks hold only
// their view), and the walks of stop, shutdown and lost connections.
#pragma once

#include <cstdint>

#include "ods/service/class_driver.h"

// Releases a task with a lock (command 7's road): once, however many ask.
uint32_t PrvReleaseTask(uint64_t task);
// Releases a task without a lock: a dummy or private task.
uint32_t PrvReleaseDummyTask(uint64_t task);
// Every task, or those the connection owns (connection 0: all), each by
// its kind.
void PrvReleaseAllTasks(uint64_t connection);
// Sets the cancel bit of every task that has a lock.
void PrvCancelAllTasks();

// The task's lock, or none for a dummy or private task.
void PrvLockTask(_tagODSTSK* task);
void PrvUnlockTask(_tagODSTSK* task);

// The private task of an object allocated without one ("Ods: Ods task",
// class 833): owned by the connection, ready and pinned in *task.
uint32_t PrvAllocatePrivateTask(uint64_t connection, uint64_t* handle, _tagODSTSK** task);
// Takes the private task out of service and frees it; its objects are gone.
uint32_t PrvReleasePrivateTask(uint64_t handle);
