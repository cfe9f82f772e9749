// Least forms of the class layer's file utilities (`TQ::YFileUtil`) and
// pending renames (`TQ::YPendingRename`) that the operating-system layer
// calls. Where those throw a `TQ::YError`, these return its status code.
#pragma once

#include <string>
#include <vector>

#include "sup/core/sup_types.h"

// TQ::YFileUtil::TakeOwnershipAndGrantFullRights. The host keeps the owner;
// full rights for us means the read-only attribute goes. 0 or the mapped
// error (default 122).
uint32_t PrvFileUtilTakeOwnershipAndGrantFullRights(const std::string& path);
// TQ::YFileUtil::DeleteFileW: a file or an empty directory. 0 or the mapped
// error (default 122).
uint32_t PrvFileUtilDeleteFile(const std::string& path);

// TQ::YPendingRename += path; Commit(): schedules the path's deletion at the
// next boot. Kept in the file "pending_renames" of the machine root, one
// Windows path a line, standing in for the registry value
// PendingFileRenameOperations. 0, or 122 when the list cannot be written.
uint32_t PrvPendingRenameDeleteAtBoot(const std::string& path);
// TQ::YPendingRename::RemovePath: takes every entry equal to path (without
// regard to case) out of the list. 0, or 122 when the list cannot be
// written (it then stays as it was).
uint32_t PrvPendingRenameRemovePath(const std::string& path);
// The paths scheduled so far, in order.
std::vector<std::string> PrvPendingRenameList();
