// The five catalog files of the database directory: opened at start-up
// (after a pending restore swap), closed at teardown. Changes made under the
// catalog lock are committed as one batch per file at the outermost unlock.
#pragma once

#include <cstdint>
#include <functional>

#include "dtb/service/service_state.h"

// Start-up step 3 / its undo. The open's own status on failure (traced),
// with nothing left open. The marker file "catalog.open" lives from the
// open to a clean close; an open that finds it checks the catalog first,
// and a close while a check is still owed leaves it. The close gives the
// first failure of closing a file.
uint32_t PrvOpenDatabase();
uint32_t PrvCloseDatabase();

// Calls visit with the number of each record of the file's extent, read
// into buffer (room for one record), until visit returns non-zero. 0, the
// first non-zero result of visit, or a read's status.
uint32_t PrvWalkRecords(DtbFile file, void* buffer, const std::function<uint32_t(uint32_t)>& visit);
// Deletes the log and every piece of the record file name in the database
// directory; the first failed deletion is returned.
uint32_t PrvDeleteRecordFileSet(const char* name);
// Closes an index, deletes its files and opens it empty.
uint32_t PrvRemakeIndexFile(DtbFile file);

// Called before the first write of a change to a file: begins the file's
// logged batch when the catalog lock is held. 0, or the begin's status.
uint32_t PrvJoinCatalogChange(DtbFile file);
// Ends every batch of the change: record files first (the property file
// before the object file unless the change removed an object), indexes
// last. The first failure is returned; the other batches still end.
uint32_t PrvCommitCatalogChange();
