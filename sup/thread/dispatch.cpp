// The pauses of every polling loop and the calling thread's priority.
#include "sup/osd/osd_thread.h"
#include "sup/thread/thread.h"

uint32_t SvcDispatch() { return OsdDispatch(); }
uint32_t SvcPollingDispatch() { return OsdPollingDispatch(); }
uint32_t SvcDelay(uint32_t milliseconds) { return OsdDelay(milliseconds); }
uint32_t SvcSetPriority(uint32_t level) { return OsdSetPriority(level); }
