// The record of a scripted stand-in's calls: one line per call,
// "name<TAB>arguments<TAB>0x%08X", in a file of the machine root. A call's
// turn (which of its scripted results it gets) is the count of its lines
// there, so a test resets the turns by removing the file and every process
// on the machine shares them. The caller serialises its calls.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace platform {

class CallRecord {
 public:
  explicit CallRecord(const std::string& fileName) : fileName_(fileName) {}
  // The number of lines of call recorded so far.
  uint32_t Turn(const std::string& call);
  // The result for this turn: results[turn], the last repeating; 0 without.
  uint32_t Scripted(const std::string& call, const std::vector<uint32_t>& results);
  uint32_t Record(const std::string& call, const std::string& arguments, uint32_t result);

 private:
  std::string Path() const;
  std::string fileName_;
  std::map<std::string, uint32_t> turns_;
  std::pair<uint64_t, uint64_t> seen_{0, 0};  // inode, size of the file the counts are from
};

// "key=value" lines under "[section]" heads, in file order; blank lines and
// those starting ";" or "#" skipped, blanks around keys and values trimmed.
struct IniLine {
  std::string section, key, value;
};
std::vector<IniLine> ReadIniLines(const std::string& hostPath);
// Comma-separated numbers ("0x51,0").
std::vector<uint32_t> ParseResults(const std::string& text);

}  // namespace platform
