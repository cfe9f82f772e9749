// The service launcher: starts the agent's service program of the
// machine's processor architecture, hands it the launcher's arguments,
// waits for it and returns its exit code.
#pragma once

#include <string>
#include <vector>

namespace ldr {

// What the launcher needs of the brand record: its own copy, since it
// links nothing of the support library.
struct LauncherBrand {
  const char* filePrefix;
};
extern const LauncherBrand kLauncherBrand;

// The folder of the launcher's own path: cut at its last "\", "/" or ":",
// that character removed; empty when it holds none.
std::string LauncherDirectory(const std::string& ownPath);

// "x86_64" or "x86" for the architecture variables' value; false for any
// other (arch then holds the value as the refusal names it: cut to 127
// characters, upper-cased).
bool ArchitectureWord(const std::string& value, std::string* arch);

// The service program's path below the launcher's folder, at most 1023
// characters (a longer one is cut, and then is not found).
std::string TargetPath(const std::string& directory, const std::string& arch);

// The arguments after the program name joined by blanks, unquoted; false
// when the text would pass 4095 characters.
bool JoinArguments(const std::vector<std::string>& args, std::string* text);

// The whole run: messages to standard output, the exit code returned.
int RunLauncher(const std::string& ownPath, const std::vector<std::string>& args);

}  // namespace ldr
