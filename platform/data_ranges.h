// The ranges of a file that hold data, for the sparse blocks of a backup
// stream. On a folder drive they come from SEEK_DATA / SEEK_HOLE; ntfs-3g
// answers SEEK_HOLE with the file's end, so on an NTFS image they are the
// runs of clusters that are not all zeros.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// (offset, length) pairs in ascending order, none empty, inside size.
// Win32 errors.
uint32_t DataRanges(int fd, const std::string& hostPath, uint64_t size,
                    std::vector<std::pair<uint64_t, uint64_t>>* ranges);

}  // namespace platform
