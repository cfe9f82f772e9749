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

namespace platform {
namespace {

// Lines: "letter X" for a deleted letter, "guid KEY {...}" or "guid KEY -"
// for a changed or deleted GUID link.
struct Links {
  std::set<char> letters;
  std::map<std::string, std::string> guids;  // key (upper case) -> GUID or ""
};

std::mutex g_mutex;
std::string g_file;
struct timespec g_modified = {};
off_t g_size = -1;
Links g_links;

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// REQUIRES: g_mutex held. Read again only when the file changed: path
// translation asks on every call.
const Links& Current() {
  const std::string file = MachineRoot() + "/links";
  struct stat st;
  if (stat(file.c_str(), &st) != 0) {
    g_links = Links();
    g_file = file;
    g_size = -1;
    return g_links;
  }
  if (file == g_file && st.st_size == g_size && st.st_mtim.tv_sec == g_modified.tv_sec &&
      st.st_mtim.tv_nsec == g_modified.tv_nsec)
    return g_links;
  g_links = Links();
  std::ifstream in(file);
  std::string kind, key, value;
  std::string line;
  while (std::getline(in, line)) {
    const size_t first = line.find(' ');
    if (first == std::string::npos) continue;
    kind = line.substr(0, first);
    const std::string rest = line.substr(first + 1);
    if (kind == "letter" && rest.size() == 1 && std::isalpha(static_cast<unsigned char>(rest[0]))) {
      g_links.letters.insert(static_cast<char>(std::toupper(static_cast<unsigned char>(rest[0]))));
    } else if (kind == "guid") {
      const size_t second = rest.rfind(' ');
      if (second == std::string::npos || second == 0) continue;
      value = rest.substr(second + 1);
      g_links.guids[Upper(rest.substr(0, second))] = value == "-" ? std::string() : value;
    }
  }
  g_file = file;
  g_size = st.st_size;
  g_modified = st.st_mtim;
  return g_links;
}

uint32_t Store(const Links& links) {
  std::string text;
  for (char letter : links.letters) text += std::string("letter ") + letter + "\n";
  for (const auto& guid : links.guids)
    text += "guid " + guid.first + " " + (guid.second.empty() ? "-" : guid.second) + "\n";
  return ReplaceFile(MachineRoot() + "/links", text);
}

}  // namespace

bool LetterWithdrawn(char letter) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return Current().letters.count(
             static_cast<char>(std::toupper(static_cast<unsigned char>(letter)))) != 0;
}

uint32_t SetLetterWithdrawn(char letter, bool withdrawn) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Links links = Current();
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
  if (it == links.guids.end()) return false;
  *guid = it->second;
  return true;
}

uint32_t SetGuidLink(const std::string& key, const std::string& guid) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Links links = Current();
  links.guids[Upper(key)] = guid;
  return Store(links);
}

}  // namespace platform
