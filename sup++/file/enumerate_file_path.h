// A directory walk with callbacks of the class layer over SvcEnumDirectoryEx.
//
// Without recursive, the entries of folder whose names match fileSpec (a
// ";"-separated wildcard list, without case) are reported. With recursive,
// every folder below is visited: a non-matching entry is not reported, but
// a non-matching folder is still entered; a reported folder is entered
// after its report unless onEntry answered false (the walk learns that from
// the directory bit, which is cleared in the find record).
//
// A TQ::YError thrown by onEntry ends the listing of the current folder:
// onError gets the error's mapped code for that folder and the walk goes on
// with the next entry of the parent. Any other failure of a folder's
// listing but its end and a folder that is not found goes to onError too.
// The walk itself does not fail. Anything else a callback throws (and
// whatever onError throws) ends the whole walk and is thrown again once it
// has unwound.
//
// Threads: the callbacks run on the calling thread.
#pragma once

#include <cstdint>
#include <functional>

#include "sup++/text/y_string.h"
#include "sup/file/file_record.h"

namespace TQ {

// (find record, full path) -> false keeps the walk out of a folder.
using EnumerateEntryCallback = std::function<bool(_tagSYSFIND& find, const YString& path)>;
// (status, find record, path of the folder whose listing failed).
using EnumerateErrorCallback =
    std::function<void(uint32_t status, _tagSYSFIND& find, const YString& folder)>;

void EnumerateFilePath(const YString& folder, const YString& fileSpec, bool recursive,
                       const EnumerateEntryCallback& onEntry,
                       const EnumerateErrorCallback& onError);

}  // namespace TQ
