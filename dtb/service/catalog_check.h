// The check of the two indexes against the records, for a catalog that was
// not closed cleanly or whose change failed to commit: each file commits on
// its own, so a crash or a failed commit can leave one file without the
// other's half of a change.
#pragma once

#include <cstdint>

// Name keys must lead to the primary record they were made from, property
// keys to the property record of their object and property; failing keys
// are deleted. Primary and property records without a key get the key the
// add path gives them; property records of an object whose primary record
// fails its check are released; hive map bits without their hive's files
// are cleared. An index that cannot be walked is made
// anew. The repair commits as one change. 0 once the catalog agrees (the
// pending check is cleared), else the first failure (it stays pending).
// REQUIRES: the files open, the catalog lock held.
uint32_t PrvCheckCatalog();
