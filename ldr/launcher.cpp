/*
 * Works out the service program's path from the launcher's own folder and the processor
 * architecture, starts it and passes its exit code back. RunLauncher settles architecture, program
 * file and arguments in that order, and a failure in one of them returns before a process is
 * started. The Windows version then chooses between direct creation and the shell, and both ways
 * end in WaitForExitCode.
 */
#include "ldr/launcher.h"

#include <cctype>
#include <cstdio>

#include "platform/host_error.h"
#include "platform/machine.h"
#include "platform/process.h"
#include "platform/shell_execute.h"

namespace ldr {

const LauncherBrand kLauncherBrand = {"kt"};

namespace {

constexpr size_t kMaxOwnPath = 4096;
constexpr size_t kMaxArchitecture = 127;
constexpr size_t kMaxTargetPath = 1023;
constexpr size_t kMaxArguments = 4095;
constexpr int kFailed = -1;

// Messages are formatted first and written as they are, so a "%" in a
// path or a value is never read as a format.
void Print(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// The exit code of an ended process: a wait that did not end gives its
// result, an unreadable code 0.
int WaitForExitCode(HANDLE process) {
  const uint32_t wait = platform::WaitForProcess(process, INFINITE);
  uint32_t code = 0;
  if (wait != platform::WAIT_OBJECT_0) {
    code = wait;
  } else if (!platform::GetExitCodeProcess(process, &code)) {
    code = 0;
  }
  // Closed whether or not the wait succeeded: callers hand the handle over and must not use it
  // afterwards.
  platform::CloseProcess(process);
  return static_cast<int>(code);
}

// Windows before 6.0: the process is created directly.
int StartDirect(const std::string& target, const std::string& arguments) {
  // The quotes keep a blank in the program's path from splitting it; the arguments follow as they
  // were joined.
  std::string commandLine = "\"" + target + "\"";
  if (!arguments.empty()) commandLine += " " + arguments;
  HANDLE process = platform::CreateProcess(commandLine, nullptr);
  if (process == nullptr) return kFailed;
  return WaitForExitCode(process);
}

// Windows 6.0 and later: through the shell, asking for elevation.
int StartElevated(const std::string& target, const std::string& arguments) {
  platform::ShellExecuteInfo info;
  // Without SEE_MASK_NOCLOSEPROCESS the shell returns no process handle, and there would be
  // nothing to wait for.
  info.mask = platform::SEE_MASK_NOCLOSEPROCESS | platform::SEE_MASK_NOASYNC |
              platform::SEE_MASK_NO_CONSOLE;
  info.verb = "runas";
  info.file = target;
  info.parameters = arguments;
  if (!platform::ShellExecuteEx(&info)) {
    // Read before Print, whose own system calls could replace the thread's last error.
    const uint32_t error = platform::GetLastError();
    Print("Error launching, Error [OS:" + std::to_string(error) +
          ", Exec:" + std::to_string(info.instApp) + "] '" + target + "'");
    return static_cast<int>(info.instApp);
  }
  return WaitForExitCode(info.process);
}

}  // namespace

std::string LauncherDirectory(const std::string& ownPath) {
  const std::string path = ownPath.substr(0, kMaxOwnPath - 1);
  const size_t cut = path.find_last_of("\\/:");
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

bool ArchitectureWord(const std::string& value, std::string* arch) {
  std::string upper = value.substr(0, kMaxArchitecture);
  // The cast matters because toupper is undefined for negative char values, which bytes above 127
  // can be.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper == "AMD64" || upper == "EM64T") {
    *arch = "x86_64";
    return true;
  }
  if (upper == "X86") {
    *arch = "x86";
    return true;
  }
  *arch = upper;
  return false;
}

std::string TargetPath(const std::string& directory, const std::string& arch) {
  const std::string platformWord = "win";
  // With directory "C:\kt" and arch "x86_64" this gives "C:\kt\win\x86_64\ktwinsvc.exe".
  const std::string path = directory + "\\" + platformWord + "\\" + arch + "\\" +
                           kLauncherBrand.filePrefix + platformWord + "svc.exe";
  return path.substr(0, kMaxTargetPath);
}

bool JoinArguments(const std::vector<std::string>& args, std::string* text) {
  text->clear();
  for (const std::string& arg : args) {
    // The blank is counted only when text is already there, so two arguments of 2047 characters
    // make 2047 + 1 + 2047 = 4095 and just fit. Leading empty arguments leave no trace, while one
    // in the middle leaves two blanks in a row.
    const size_t added = (text->empty() ? 0 : 1) + arg.size();
    if (text->size() + added > kMaxArguments) return false;
    if (!text->empty()) *text += ' ';
    *text += arg;
  }
  return true;
}

int RunLauncher(const std::string& ownPath, const std::vector<std::string>& args) {
  const std::string directory = LauncherDirectory(ownPath);

  std::string value;
  // The order matters: in a 32-bit process on 64-bit Windows PROCESSOR_ARCHITECTURE says x86, and
  // only PROCESSOR_ARCHITEW6432 names the machine's real architecture.
  if (!platform::GetEnvironmentVariable("PROCESSOR_ARCHITEW6432", &value) &&
      !platform::GetEnvironmentVariable("PROCESSOR_ARCHITECTURE", &value)) {
    Print("Failed to determine processor architecture");
    return kFailed;
  }
  std::string arch;
  if (!ArchitectureWord(value, &arch)) {
    Print("Processor architecture " + arch + " is not supported");
    return kFailed;
  }

  const std::string target = TargetPath(directory, arch);
  // Zero means the file can be used; another status becomes the launcher's exit code.
  if (const int error = platform::ProgramFileStatus(target)) {
    Print("Error accessing file " + target);
    return error;
  }

  std::string arguments;
  if (!JoinArguments(args, &arguments)) {
    Print("Arguments too long");
    return kFailed;
  }

  if (platform::GetVersion().major < 6) return StartDirect(target, arguments);
  return StartElevated(target, arguments);
}

}  // namespace ldr
