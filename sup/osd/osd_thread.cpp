/*
 * Adapts the thread layer's requests to the platform's thread functions. A started thread enters
 * Body, which hands its block to PrvRunThread; stack sizes and priority levels are translated on
 * the way. The functions for priority, name, yield, sleep and exit act on the calling thread, so a
 * thread has to call them for itself.
 */
#include "sup/osd/osd_thread.h"

#include <pthread.h>

#include "platform/sync.h"
#include "platform/threads.h"
#include "sup/core/machine_info.h"
#include "sup/core/status.h"
#include "sup/text/utf8_string.h"

namespace {

constexpr uint32_t kMinimumHostStack = 256 * 1024;

void Body(void* block) { PrvRunThread(static_cast<_tagSYSTHR*>(block)); }

}  // namespace

uint32_t OsdInitializeThread() { return SVC_OK; }
uint32_t OsdDeinitializeThread() { return SVC_OK; }

uint32_t OsdAllocateThread(_tagSYSTHR* block) {
  uint32_t stack = block->stackSize;
  if (stack < SVC_THREAD_MIN_STACK) stack = SVC_THREAD_MIN_STACK;
  if (stack > SVC_THREAD_MAX_STACK) stack = SVC_THREAD_MAX_STACK;
  // With the limits of 2048 and 65536, a request of 5000 becomes 4992. Both limits are multiples
  // of 16, so rounding after the clamp cannot leave the range.
  stack &= ~15u;
  block->stackSize = stack;
  // The block keeps the clamped size while the host gets the larger one, so the two differ on
  // purpose.
  size_t host = stack < kMinimumHostStack ? kMinimumHostStack : stack;
  return platform::StartThread(host, Body, block) ? SVC_OK : SVC_OUT_OF_MEMORY;
}

void OsdReleaseThread() { platform::ExitThread(); }

uint32_t OsdGetCurrentThreadId(uint32_t* id) {
  *id = platform::CurrentThreadId();
  return SVC_OK;
}

uint32_t OsdSetPriority(uint32_t priority) {
  int32_t value;
  // The numbers do not rise with urgency: 4 and 5 lie below normal, 6 is the highest. Level 1 and
  // unknown values become normal.
  switch (priority) {
    case 0:
      value = platform::THREAD_PRIORITY_IDLE;
      break;
    case 2:
      value = platform::THREAD_PRIORITY_ABOVE_NORMAL;
      break;
    case 3:
      value = platform::THREAD_PRIORITY_HIGHEST;
      break;
    case 4:
      value = platform::THREAD_PRIORITY_BELOW_NORMAL;
      break;
    case 5:
      value = platform::THREAD_PRIORITY_LOWEST;
      break;
    case 6:
      value = platform::THREAD_PRIORITY_TIME_CRITICAL;
      break;
    default:
      value = platform::THREAD_PRIORITY_NORMAL;
      break;
  }
  platform::SetThreadPriority(value);
  return SVC_OK;
}

uint32_t OsdDispatch() {
  platform::YieldThread();
  return SVC_OK;
}

uint32_t OsdPollingDispatch() {
  SvcDispatch();
  platform::SleepMilliseconds(1);
  return SVC_OK;
}

uint32_t OsdDelay(uint32_t milliseconds) {
  platform::SleepMilliseconds(milliseconds);
  return SVC_OK;
}

uint32_t OsdSetThreadName(_tagSYSTHR* block) {
  if (!SvcIsDebugBuild()) return SVC_OK;
  char name[16];  // the host's limit, terminator included
  // The size counts the terminator, leaving 15 bytes of name; pthread_setname_np refuses longer
  // ones.
  Utf8ncpy(name, block->name, sizeof name);
  pthread_setname_np(pthread_self(), name);
  return SVC_OK;
}
