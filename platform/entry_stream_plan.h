// The backup streams of one host entry, in the order BackupRead gives
// them: security (when asked), data (or the sparse header and blocks),
// each named stream, reparse data, the object id where there is one.
#pragma once

#include <cstdint>
#include <string>

#include "platform/stream_sequence.h"

namespace platform {

// The NTFS volume's object id of an entry, as ntfs-3g shows it.
extern const char kNtfsObjectIdName[];

// Adds the streams of the entry open as fd (which stays the caller's and
// must outlive the sequence) to streams. Win32 errors.
uint32_t PlanEntryStreams(int fd, const std::string& hostPath, bool processSecurity,
                          StreamSequence* streams);

// The entry's named streams alone (ids 4). Win32 errors.
uint32_t PlanNamedStreams(const std::string& hostPath, StreamSequence* streams);

}  // namespace platform
