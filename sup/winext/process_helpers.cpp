/*
 * Offers process checks, command execution, restart and dump calls as thin layers over the Osd
 * functions, adding what those take as ready input: image names from the message catalogue, a
 * program path from the path map, a default dump file. The shorter command calls all end in
 * SvcExecuteShellCommandExEx, which alone builds and runs the line. No state is kept between
 * calls.
 */
#include "sup/winext/process_helpers.h"

#include <cstring>
#include <string>

#include "sup/config/path_map.h"
#include "sup/core/status.h"
#include "sup/osd/osd_dump.h"
#include "sup/text/utf8_string.h"
#include "sup/trace/message_text.h"
#include "sup/trace/trace.h"

namespace {

enum : uint32_t {
  MSG_ADMINISTRATOR_IMAGE = 0x28004F,
  MSG_ADMINISTRATOR_IMAGE_2 = 0x280050,
  MSG_INSTALLER_IMAGE = 0x280052,
  MSG_INSTALLER_IMAGE_2 = 0x280053,
  MSG_SERVICE_MANAGER_IMAGE = 0x280054,
  MSG_TRAY_IMAGE = 0x280055,
  // Equals 0x298000; the low 15 bits are free for the status code that SvcGetErrorDescription puts
  // in.
  MSG_ERROR_DESCRIPTION = 41u << 16 | 0x8000,
  kDefaultShowType = 1,
  kMaxCommand = 4095,
};

// The 0 asks for a match in any session, not just the caller's.
uint32_t Running(uint32_t messageId) { return SvcIsProcessRunning(SvcGetMessagePtr(messageId), 0); }

// The markers a message lookup gives in place of a text: eight characters
// between two "*".
bool IsMarker(const char* text) {
  // The length of eight includes both stars, so a real text that merely begins with a star is
  // kept.
  return std::strlen(text) == 8 && text[0] == '*' && text[7] == '*';
}

// "dir\program" rest, the program being the command's first word or its
// leading quoted part.
std::string BuildCommandLine(uint32_t pathIndex, const std::string& command) {
  // With the directory C:\bin, the command "my tool.exe" /a, quotes included, becomes "C:\bin\my
  // tool.exe" /a. Reading command[0] relies on the caller having refused shorter commands than two
  // bytes.
  std::string program, rest;
  if (command[0] == '"') {
    size_t close = command.find('"', 1);
    // The program starts at index 1, so its length is close - 1. Without a closing quote
    // everything after the first one is the program and there are no arguments.
    program = command.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    if (close != std::string::npos) rest = command.substr(close + 1);
  } else {
    size_t blank = command.find(' ');
    program = command.substr(0, blank);
    if (blank != std::string::npos) rest = command.substr(blank + 1);
  }
  size_t start = rest.find_first_not_of(' ');
  rest = start == std::string::npos ? std::string() : rest.substr(start);

  char dir[4096];
  SvcGetPathMap(pathIndex, sizeof dir, dir);
  std::string line = "\"" + std::string(dir);
  // An empty directory adds no backslash, which would otherwise turn a bare program name into a
  // path from the root.
  if (dir[0] && line.back() != '\\') line += '\\';
  line += program + "\"";
  if (!rest.empty()) line += " " + rest;
  return line;
}

}  // namespace

uint32_t SvcIsProcessRunning(const char* imageName, uint32_t sameSession) {
  return OsdIsProcessRunning(imageName, sameSession);
}

uint32_t SvcKillProcess(const char* imageName, uint32_t exitCode) {
  return OsdKillProcess(imageName, exitCode);
}

uint32_t SvcIsAdministratorRunning() {
  // The second name is looked up only when no process of the first runs.
  return Running(MSG_ADMINISTRATOR_IMAGE) || Running(MSG_ADMINISTRATOR_IMAGE_2) ? 1 : 0;
}

uint32_t SvcIsInstallerRunning() {
  return Running(MSG_INSTALLER_IMAGE) || Running(MSG_INSTALLER_IMAGE_2) ? 1 : 0;
}

uint32_t SvcIsSysTrayRunning() { return Running(MSG_TRAY_IMAGE); }

uint32_t SvcIsServiceManagerRunning() { return Running(MSG_SERVICE_MANAGER_IMAGE); }

uint32_t SvcExecuteShellCommandExEx(uint32_t pathIndex, const char* command, uint32_t waitMs,
                                    uint32_t showType, uint32_t* exitCode,
                                    SVC_CANCEL_CALLBACK cancel, void* cancelData, uint32_t textSize,
                                    char* text) {
  if (!command) return SVC_BAD_ARGUMENT;
  try {
    std::string line = command;
    if (pathIndex != 0) {
      // The length limits apply only with a path index; with index 0 the command is passed on
      // unchanged, whatever its length.
      if (line.size() < 2 || line.size() > kMaxCommand) return SVC_TEXT_TOO_LONG;
      line = BuildCommandLine(pathIndex, line);
    }
    uint32_t status =
        OsdExecuteShellCommand(line.c_str(), waitMs, showType, cancel, cancelData, exitCode);
    // Copied after the run and whatever its status, so a failed start also shows the line that was
    // tried. The earlier returns leave text untouched.
    if (textSize && text) Utf8ncpy(text, line.c_str(), textSize);
    return status;
  } catch (...) {
    // Building the strings can throw; the exception becomes a status here because callers expect
    // codes only.
    return SVC_OUT_OF_MEMORY;
  }
}

uint32_t SvcExecuteShellCommand(const char* command, uint32_t wait) {
  return SvcExecuteShellCommandEx(command, wait, kDefaultShowType);
}

uint32_t SvcExecuteShellCommandEx(const char* command, uint32_t wait, uint32_t showType) {
  // Any non-zero wait becomes INFINITE, so the value is a switch and not a time in milliseconds.
  return SvcExecuteShellCommandExEx(0, command, wait ? INFINITE : 0, showType, nullptr, nullptr,
                                    nullptr, 0, nullptr);
}

uint32_t SvcRebootMachine() { return OsdRebootMachine(); }

uint32_t SvcCreateDump(const char* path) {
  // A null path is replaced before formatting because %s needs a valid string.
  Msg(CRITICAL, "SvcCreateDump called with path = %s", path ? path : "");
  if (path && *path) return OsdCreateDump(path);
  char file[4096];
  uint32_t status = SvcGetPathName(PATHLOG, "kttrace.dmp", sizeof file, file);
  // Without a file path no dump is attempted, and the caller gets the path lookup's status
  // instead.
  if (status != SVC_OK) return status;
  return OsdCreateDump(file);
}

char* SvcGetErrorDescription(uint32_t code, uint32_t size, char* buffer) {
  if (!buffer || size == 0) return buffer;
  // Emptied first, so a lookup that writes nothing leaves an empty text and not the caller's old
  // bytes.
  buffer[0] = 0;
  // Code 96 asks for message 0x298060. The mask keeps higher bits of the code from changing the
  // message group, so 0x8060 asks for the same text.
  SvcGetLoadableMessage(MSG_ERROR_DESCRIPTION | (code & 0x7FFF), size, buffer);
  if (IsMarker(buffer)) buffer[0] = 0;
  return buffer;
}
