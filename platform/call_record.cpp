/*
 * Logs calls to a text file and picks scripted results by counting the earlier lines of the same
 * call. Turn answers from counts in memory and recounts only when the file's inode or size differs
 * from seen_. Scripted has to come before Record for the same call, or the call would count
 * itself. The two parsers below read the scripts.
 */
#include "platform/call_record.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/machine.h"

namespace platform {
namespace {

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::pair<uint64_t, uint64_t> FileNow(const std::string& path) {
  struct stat info {};
  // A missing file gives the same pair that seen_ starts with; once lines were counted, removing
  // the file changes the pair and clears the turns.
  if (stat(path.c_str(), &info) != 0) return {0, 0};
  return {uint64_t(info.st_ino), uint64_t(info.st_size)};
}

}  // namespace

std::string CallRecord::Path() const { return MachineRoot() + "/" + fileName_; }

uint32_t CallRecord::Turn(const std::string& call) {
  const std::string path = Path();
  const std::pair<uint64_t, uint64_t> now = FileNow(path);
  if (now != seen_) {
    turns_.clear();
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) ++turns_[line.substr(0, line.find('\t'))];
    seen_ = now;
  }
  return turns_[call];
}

uint32_t CallRecord::Scripted(const std::string& call, const std::vector<uint32_t>& results) {
  const uint32_t turn = Turn(call);
  if (results.empty()) return 0;
  // Results {5, 0} give 5 at turn 0, then 0 at turns 1, 2 and later.
  return results[std::min<size_t>(turn, results.size() - 1)];
}

uint32_t CallRecord::Record(const std::string& call, const std::string& arguments,
                            uint32_t result) {
  // Picks up lines written by other processes first; seen_ moves past them below, and they would
  // then stay uncounted.
  Turn(call);
  {
    // The block closes the stream, so the new line is in the file before FileNow reads its size.
    std::ofstream out(Path(), std::ios::app);
    char code[16];
    snprintf(code, sizeof(code), "0x%08X", result);
    out << call << '\t' << arguments << '\t' << code << '\n';
  }
  ++turns_[call];
  seen_ = FileNow(Path());
  return result;
}

std::vector<IniLine> ReadIniLines(const std::string& hostPath) {
  std::vector<IniLine> lines;
  std::ifstream in(hostPath);
  std::string line, section;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      section = line.substr(1, line.size() - 2);
      continue;
    }
    // Split at the first "=", so a value may hold more of them.
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    lines.push_back({section, Trim(line.substr(0, equals)), Trim(line.substr(equals + 1))});
  }
  return lines;
}

std::vector<uint32_t> ParseResults(const std::string& text) {
  std::vector<uint32_t> results;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, ',');) {
    part = Trim(part);
    if (part.empty()) continue;
    try {
      // Base 0 reads "0x51" as 81 and "010" as octal 8.
      results.push_back(uint32_t(std::stoul(part, nullptr, 0)));
    } catch (const std::exception&) {
      results.push_back(0);  // a word that is no number runs the call
    }
  }
  return results;
}

}  // namespace platform
