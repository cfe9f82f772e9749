// What a storage-group restore writes: one file entry of the stream into
// a target path (through the ESE restore client or as a plain file), the
// deletion of old logs, and the checks that keep names from the stream
// inside the group's folders.
#pragma once

#include <cstdint>
#include <string>

#include "ods/dd/exc/ex2_instance.h"
#include "ods/dd/exc/stream_format.h"

struct Ex2FileTarget {
  Ex2StreamSource* source = nullptr;
  void* context = nullptr;     // the ESE restore context; unused in a move restore
  bool moveRestore = false;    // plain files only, ESE never asked
  uint32_t useEseFileApi = 0;  // the current file is written through ESE
};

// The file name after the last "\" or "/" of a name from the stream; false
// when it is not a plain name (TQ::YPathConfinement::IsPlainName) or holds
// ":".
bool Ex2LeafName(const std::string& name, std::string* leaf);
// Reads the next entry (file header, name, content) and writes it to
// target; with target empty, to folder (ending in "\") under the leaf of
// the entry's name, 3201 when the leaf fails the check above.
Ex2Result Ex2RestoreFileEntry(Ex2FileTarget* files, const std::string& target,
                              const std::string& folder);
// Deletes the files matching "*.log" in folder (a Windows path without its
// last "\"); the Win32 error of a failed search.
uint32_t Ex2DeleteOldLogs(const std::string& group, const std::string& folder);
