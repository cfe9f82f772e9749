/*
 * Keeps a small text file of withdrawn drive letters and overridden volume GUID links, with a
 * parsed copy in memory. Readers use the copy, which is parsed again when the generation of the
 * volume files moves. Writers parse the file afresh, change one item and write the whole text back
 * under the same mutex, so two threads cannot lose each other's change. Letters and keys are put
 * in upper case on the way in, which makes lookups ignore case.
 */
#include "platform/mount_links.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include "platform/host_error.h"
#include "platform/machine.h"
#include "platform/replace_file.h"
#include "platform/types.h"
#include "platform/volume_files.h"

namespace platform {
namespace {

// Lines: "letter X" for a deleted letter, "guid KEY {...}" or "guid KEY -"
// for a changed or deleted GUID link.
struct Links {
  std::set<char> letters;
  std::map<std::string, std::string> guids;  // key (upper case) -> GUID or ""
};

std::mutex g_mutex;
uint64_t g_generation = 0;
Links g_links;

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// A file that cannot be opened reads as no changes. Lines of another shape are skipped, and the
// next write drops them, since it is built from what was parsed here.
Links Parse(const std::string& file) {
  Links links;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    const size_t first = line.find(' ');
    if (first == std::string::npos) continue;
    const std::string kind = line.substr(0, first);
    const std::string rest = line.substr(first + 1);
    if (kind == "letter" && rest.size() == 1 && std::isalpha(static_cast<unsigned char>(rest[0]))) {
      links.letters.insert(static_cast<char>(std::toupper(static_cast<unsigned char>(rest[0]))));
    } else if (kind == "guid") {
      // Split at the last blank, as a key may hold blanks: "MY DISK -" gives the key "MY DISK" and
      // the value "-".
      const size_t second = rest.rfind(' ');
      if (second == std::string::npos || second == 0) continue;
      const std::string value = rest.substr(second + 1);
      links.guids[Upper(rest.substr(0, second))] = value == "-" ? std::string() : value;
    }
  }
  return links;
}

std::string FileName() { return MachineRoot() + "/links"; }

// REQUIRES: g_mutex held. Read again only when the volume files changed:
// path translation asks on every call.
const Links& Current() {
  // Taken before the file is read, so that a change during the parse leaves the older number
  // stored and leads to another read.
  const uint64_t generation = VolumeFilesGeneration();
  if (g_generation != generation) {
    g_links = Parse(FileName());
    g_generation = generation;
  }
  return g_links;
}

uint32_t Store(const Links& links) {
  std::string text;
  for (char letter : links.letters) text += std::string("letter ") + letter + "\n";
  for (const auto& guid : links.guids)
    text += "guid " + guid.first + " " + (guid.second.empty() ? "-" : guid.second) + "\n";
  const uint32_t error = ReplaceFile(FileName(), text);
  // g_links is not updated here; readers take up the new text once the generation differs from the
  // stored one.
  VolumeFilesWritten();
  return error;
}

}  // namespace

bool LetterWithdrawn(char letter) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return Current().letters.count(
             static_cast<char>(std::toupper(static_cast<unsigned char>(letter)))) != 0;
}

uint32_t SetLetterWithdrawn(char letter, bool withdrawn) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Links links = Parse(FileName());  // the file itself: another process may have written it
  const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  if (withdrawn)
    links.letters.insert(upper);
  else
    links.letters.erase(upper);
  return Store(links);
}

bool ChangedGuidLink(const std::string& key, std::string* guid) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const Links& links = Current();
  auto it = links.guids.find(Upper(key));
  // *guid is left as it was when the key has no entry.
  if (it == links.guids.end()) return false;
  *guid = it->second;
  return true;
}

uint32_t SetGuidLink(const std::string& key, const std::string& guid) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Links links = Parse(FileName());  // the file itself: another process may have written it
  links.guids[Upper(key)] = guid;
  return Store(links);
}

}  // namespace platform
