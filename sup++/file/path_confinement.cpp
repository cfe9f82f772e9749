/*
 * Turns a path text into a volume identity plus a list of checked components and compares that
 * with the roots, stored in the same form. Parse does this for AddRoot and Check alike:
 * ParseVolume reduces the volume part to one normal spelling, SplitComponents checks the rest, and
 * Identity maps the spelling through the identity function and caches the answer. Failures travel
 * as constant texts, with null for success, so there is nothing to free. Roots belong before the
 * first Check, because with none added it accepts each volume but the host root.
 */
#include "sup++/file/path_confinement.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/volume_table.h"

namespace TQ {

const char YPathConfinement::kHostRoot[] = "host root";

namespace {

const char kLongPrefix[] = "\\\\?\\";
const char kDevicePrefix[] = "GLOBALROOT\\Device\\HarddiskVolume";

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
char Upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool StartsWithNoCase(const std::string& text, size_t at, const char* prefix) {
  const size_t n = strlen(prefix);
  // Must come before the loop, which indexes text up to at + n - 1.
  if (text.size() < at + n) return false;
  for (size_t i = 0; i < n; ++i)
    if (Upper(text[at + i]) != Upper(prefix[i])) return false;
  return true;
}

// Names the path translation folds the same: ASCII letters without case.
bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

// CON, PRN, AUX, NUL, COM1-9 and LPT1-9, also with an extension or
// blanks before it: Windows opens the device, not a file in the folder.
bool IsDeviceName(const std::string& component) {
  // Without a dot, find gives npos and substr takes the whole name. "Com1 .log" becomes "Com1 ",
  // then "Com1", then "COM1" and is refused; "COM10" keeps five characters, fails the length test
  // and stays an ordinary name.
  std::string base = component.substr(0, component.find('.'));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char& c : base) c = Upper(c);
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL") return true;
  return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
         base[3] >= '1' && base[3] <= '9';
}

const char* CheckComponent(const std::string& component) {
  if (component == "." || component == "..") return "a \".\" or \"..\" component";
  // back() needs a non-empty component: SplitComponents skips empty ones and IsPlainName refuses
  // them before it calls.
  const char last = component.back();
  if (last == '.' || last == ' ') return "a component that ends in a dot or a blank";
  if (IsDeviceName(component)) return "a device name as a component";
  return nullptr;
}

// Splits text at "\" into *components (empty ones passed over), each
// checked; the first failure.
const char* SplitComponents(const std::string& text, std::vector<std::string>* components) {
  if (text.find('/') != std::string::npos) return "a \"/\" in the path";
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\\', at);
    if (end == std::string::npos) end = text.size();
    if (end > at) {
      std::string component = text.substr(at, end - at);
      if (const char* why = CheckComponent(component)) return why;
      if (components) components->push_back(std::move(component));
    }
    at = end + 1;
  }
  return nullptr;
}

bool EndsComponent(const std::string& text, size_t at) {
  return at == text.size() || text[at] == '\\';
}

// The volume of the path as this file spells it, and where the rest of
// the path begins; null when the path names no volume that way.
const char* ParseVolume(const std::string& path, std::string* spelling, size_t* rest) {
  // The long prefix itself begins with two backslashes, so it has to be tried before the network
  // test further down, which would refuse it.
  if (path.compare(0, 4, kLongPrefix) == 0) {
    const size_t at = 4;
    if (path.size() >= at + 2 && IsLetter(path[at]) && path[at + 1] == ':' &&
        EndsComponent(path, at + 2)) {
      *spelling = std::string(1, Upper(path[at])) + ":";
      *rest = at + 2;
      return nullptr;
    }
    if (StartsWithNoCase(path, at, "Volume{")) {
      const size_t close = path.find('}', at);
      if (close == std::string::npos || !EndsComponent(path, close + 1))
        return "a volume name without its end";
      *spelling = "Volume";
      for (size_t i = at + 6; i <= close; ++i) *spelling += Lower(path[i]);
      *rest = close + 1;
      return nullptr;
    }
    if (StartsWithNoCase(path, at, kDevicePrefix)) {
      const size_t digits = at + strlen(kDevicePrefix);
      size_t end = digits;
      uint32_t number = 0;
      // Nine digits at most keep number within 32 bits; a tenth stays unread and then fails
      // EndsComponent. Going through a number also drops leading zeros, so "02" and "2" both give
      // HarddiskVolume2.
      while (end < path.size() && IsDigit(path[end]) && end - digits < 9)
        number = number * 10 + uint32_t(path[end++] - '0');
      if (end == digits || !EndsComponent(path, end)) return "a volume device that is not one";
      *spelling = "HarddiskVolume" + std::to_string(number);
      *rest = end;
      return nullptr;
    }
    return "a long path that names no volume";
  }
  if (path.compare(0, 2, "\\\\") == 0) return "a network or device path";
  if (path.size() >= 2 && IsLetter(path[0]) && path[1] == ':') {
    if (!EndsComponent(path, 2)) return "a path relative to a drive's current folder";
    *spelling = std::string(1, Upper(path[0])) + ":";
    *rest = 2;
    return nullptr;
  }
  return "a relative path";
}

// The volume table's identity: the volume GUID, the host root's marker,
// or empty.
std::string MachineIdentity(const std::string& spelling) {
  platform::MachineVolume volume;
  bool found = false;
  // Relies on ParseVolume's three spellings: a drive is the one of two characters, and the last
  // form ends in digits that std::to_string wrote, so stoul finds a number that fits.
  if (spelling.size() == 2) {
    found = platform::FindVolumeByLetter(spelling[0], &volume);
  } else if (spelling.compare(0, 6, "Volume") == 0) {
    found = platform::FindVolumeByGuid(spelling.substr(6), &volume);
  } else {
    found = platform::FindVolumeByNumber(
        uint32_t(std::stoul(spelling.substr(strlen("HarddiskVolume")))), &volume);
  }
  if (!found) return std::string();
  // The host root is a volume of its own until the machine lists one at Z:.
  platform::MachineVolume listed, host;
  // Comparing GUIDs finds the host root under its volume name or number too, not just as Z:.
  if (!platform::FindListedVolumeByLetter('Z', &listed) &&
      platform::FindVolumeByLetter('Z', &host) && host.guid == volume.guid)
    return YPathConfinement::kHostRoot;
  return volume.guid;
}

}  // namespace

YPathConfinement::YPathConfinement() : m_identity(MachineIdentity) {}

YPathConfinement::YPathConfinement(VolumeIdentity identity) : m_identity(std::move(identity)) {}

const std::string& YPathConfinement::Identity(const std::string& spelling) {
  // An answer is kept for the object's life, so a later change of the volume table shows only in a
  // new object. Map nodes do not move, which keeps the returned reference valid while other
  // spellings are added.
  auto found = m_identities.find(spelling);
  if (found != m_identities.end()) return found->second;
  std::string identity = m_identity(spelling);
  // A missing V: becomes "?V:", which matches another path spelled V: but not the same volume
  // under a different kind of name.
  if (identity.empty()) identity = "?" + spelling;
  return m_identities.emplace(spelling, std::move(identity)).first->second;
}

const char* YPathConfinement::Parse(const std::string& path, Place* place) {
  std::string spelling;
  size_t rest = 0;
  // Looks at the whole path, since SplitComponents sees only what follows the volume and would
  // miss a "/" inside "Volume{...}".
  if (path.find('/') != std::string::npos) return "a \"/\" in the path";
  if (const char* why = ParseVolume(path, &spelling, &rest)) return why;
  if (const char* why = SplitComponents(path.substr(rest), &place->components)) return why;
  place->volume = Identity(spelling);
  if (place->volume == kHostRoot) return "a path on the host's own root";
  return nullptr;
}

void YPathConfinement::AddRoot(const YString& root, bool foldersAbove) {
  Place place;
  if (const char* why = Parse(root, &place)) {
    // The failure has to be remembered: if the only root were just dropped, m_roots would be empty
    // and Check would take that as permission for every volume but the host root.
    if (!m_badRoot) m_badRoot = why;
    return;
  }
  place.foldersAbove = foldersAbove;
  m_roots.push_back(std::move(place));
}

const char* YPathConfinement::Check(const YString& path, bool folder) {
  if (m_badRoot) return "a restore target that is no place to restore to";
  Place place;
  if (const char* why = Parse(path, &place)) return why;
  // Comes after Parse, so the rules on form, components and host root hold without roots as well.
  if (m_roots.empty()) return nullptr;
  for (const Place& root : m_roots) {
    if (root.volume != place.volume) continue;
    const size_t common = std::min(root.components.size(), place.components.size());
    size_t n = 0;
    while (n < common && SameName(root.components[n], place.components[n])) ++n;
    // A root that is a bare volume has no components, so n is 0 and everything on it passes. For
    // root "a\b", the path "a\b\f" reaches n = 2 and passes, while "a\bx" stops at 1.
    if (n == root.components.size()) return nullptr;
    // A folder on the way to the root, where the root allows those; the
    // volume's own root is no such folder.
    if (folder && root.foldersAbove && n == place.components.size() && n > 0) return nullptr;
  }
  return "a path outside the restore's target";
}

bool YPathConfinement::IsPlainName(const std::string& name) {
  // The explicit length 3 puts the NUL into the set; without it the literal would end after the
  // "/".
  if (name.empty() || name.find_first_of(std::string("\\/\0", 3)) != std::string::npos)
    return false;
  return CheckComponent(name) == nullptr;
}

const char* YPathConfinement::CheckComponents(const std::string& text) {
  return SplitComponents(text, nullptr);
}

}  // namespace TQ
