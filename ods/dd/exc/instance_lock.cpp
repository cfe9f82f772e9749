/*
 * Holds one mutex, built on first call, for all callers.
 */
#include "ods/dd/exc/instance_lock.h"

std::mutex& Ex2ListLock() {
  static std::mutex lock;
  return lock;
}
