// The lock under which the instance's lists change: the storage-group list,
// the directory list with the recovery group's name, and the configuration
// list. Scans, the begin-backup opcode, opens and the configuration opcode
// come from different threads; without it one frees the list another
// reads.
#pragma once

#include <mutex>

std::mutex& Ex2ListLock();
