/*
 * Turns a Win32 or RPC error code into its English message, as UTF-16 in the caller's buffer.
 * FormatSystemMessage walks a constant table from the top and widens the text of the first row
 * whose code matches. Nothing is allocated and no state is kept, so threads may call it at the
 * same time with buffers of their own.
 */
#include "platform/system_message.h"

#include "platform/types.h"

namespace platform {

namespace {

struct MessageRow {
  uint32_t code;
  const char* text;  // ASCII
};

// Each text ends in "\r\n", as the system's own messages do, and those two characters count in the
// returned length. Row order matters only if a code is listed twice, when the first row wins. A
// new text has to stay ASCII, because the copy below widens byte by byte.
const MessageRow kMessages[] = {
    {ERROR_SUCCESS, "The operation completed successfully.\r\n"},
    {ERROR_INVALID_FUNCTION, "Incorrect function.\r\n"},
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified.\r\n"},
    {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified.\r\n"},
    {ERROR_ACCESS_DENIED, "Access is denied.\r\n"},
    {ERROR_INVALID_HANDLE, "The handle is invalid.\r\n"},
    {ERROR_NOT_ENOUGH_MEMORY,
     "Not enough memory resources are available to process this "
     "command.\r\n"},
    {ERROR_NO_MORE_FILES, "There are no more files.\r\n"},
    {ERROR_WRITE_PROTECT, "The media is write protected.\r\n"},
    {ERROR_NOT_READY, "The device is not ready.\r\n"},
    {ERROR_SHARING_VIOLATION,
     "The process cannot access the file because it is being used by "
     "another process.\r\n"},
    {ERROR_HANDLE_EOF, "Reached the end of the file.\r\n"},
    {ERROR_NOT_SUPPORTED, "The request is not supported.\r\n"},
    {ERROR_FILE_EXISTS, "The file exists.\r\n"},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect.\r\n"},
    {ERROR_DISK_FULL, "There is not enough space on the disk.\r\n"},
    {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small.\r\n"},
    {ERROR_INVALID_NAME,
     "The filename, directory name, or volume label syntax is "
     "incorrect.\r\n"},
    {ERROR_DIR_NOT_EMPTY, "The directory is not empty.\r\n"},
    {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists.\r\n"},
    {ERROR_MORE_DATA, "More data is available.\r\n"},
    {ERROR_NO_MORE_ITEMS, "No more data is available.\r\n"},
    {ERROR_TIMEOUT, "This operation returned because the timeout period expired.\r\n"},
    {ERROR_NOT_SAME_DEVICE, "The system cannot move the file to a different disk drive.\r\n"},
    {ERROR_BAD_NETPATH, "The network path was not found.\r\n"},
    {ERROR_MOD_NOT_FOUND, "The specified module could not be found.\r\n"},
    {ERROR_PROC_NOT_FOUND, "The specified procedure could not be found.\r\n"},
    {ERROR_DIRECTORY, "The directory name is invalid.\r\n"},
    {ERROR_INVALID_SERVICE_CONTROL, "The requested control is not valid for this service.\r\n"},
    {ERROR_SERVICE_REQUEST_TIMEOUT,
     "The service did not respond to the start or control request "
     "in a timely fashion.\r\n"},
    {ERROR_SERVICE_ALREADY_RUNNING, "An instance of the service is already running.\r\n"},
    {ERROR_SERVICE_DISABLED,
     "The service cannot be started, either because it is disabled or "
     "because it has no enabled devices associated with it.\r\n"},
    {ERROR_SERVICE_DOES_NOT_EXIST,
     "The specified service does not exist as an installed "
     "service.\r\n"},
    {ERROR_SERVICE_CANNOT_ACCEPT_CTRL,
     "The service cannot accept control messages at this "
     "time.\r\n"},
    {ERROR_SERVICE_NOT_ACTIVE, "The service has not been started.\r\n"},
    {ERROR_SERVICE_MARKED_FOR_DELETE, "The specified service has been marked for deletion.\r\n"},
    {ERROR_SERVICE_EXISTS, "The specified service already exists.\r\n"},
    {RPC_S_SERVER_UNAVAILABLE, "The RPC server is unavailable.\r\n"},
};

}  // namespace

uint32_t FormatSystemMessage(uint32_t code, char16_t* buffer, uint32_t size) {
  // Leaves an empty string behind for every path that returns 0. With size 0 nothing is written at
  // all, so the buffer may then be null.
  if (size > 0) buffer[0] = u'\0';
  for (const MessageRow& row : kMessages) {
    if (row.code != code) continue;
    uint32_t length = 0;
    while (row.text[length] != '\0') ++length;
    // A message is given whole or not at all. "Access is denied." with its line end is 19
    // characters, so it needs a size of 20; a size of 19 returns 0.
    if (length + 1 > size) return 0;
    for (uint32_t i = 0; i < length; ++i) buffer[i] = static_cast<char16_t>(row.text[i]);
    buffer[length] = u'\0';
    return length;
  }
  // An unknown code gives the same result as a buffer that is too small, so the caller cannot tell
  // the two apart.
  return 0;
}

}  // namespace platform
