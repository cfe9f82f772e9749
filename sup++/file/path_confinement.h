// Whether a Windows path that a peer sent stays inside the place a restore
// may write to. Every road that turns a peer's path into a file, folder,
// stream, hard link or rename target asks this one check.
//
// A path passes when all of these hold:
// - it is absolute in one of the forms "X:", "X:\...", "\\?\X:\...",
//   "\\?\Volume{GUID}\..." or "\\?\GLOBALROOT\Device\HarddiskVolumeN\...";
//   relative and drive-relative paths, "\..." without a drive, UNC and
//   device paths fail;
// - "\" alone separates: a "/" anywhere fails (the host would split there);
// - no component is "." or "..", ends in a dot or a blank (Windows would
//   name another entry than the host does) or is a DOS device name (CON,
//   NUL, COM1, LPT1 ... with or without an extension);
// - its volume is not the host's own root (Z: while the machine lists no
//   volume at Z:), whatever its spelling;
// - with roots: it lies at or below one of them, that is on the same volume
//   (by identity, so "C:\x" and "\\?\Volume{GUID of C:}\x" are one place)
//   with the root's components leading its own, compared as the machine's
//   path translation compares names (ASCII letters without case). Without
//   roots every volume but the host root is the place.
// Empty components ("C:\a\\b") are passed over, as the path translation
// does.
//
// One thread at a time: Check caches each volume spelling's identity.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "sup++/text/y_string.h"

namespace TQ {

class YPathConfinement {
 public:
  // The identity of a volume spelled "X:" (upper case), "Volume{guid}"
  // (lower case) or "HarddiskVolumeN": equal for every spelling of one
  // volume, kHostRoot for the host's own root, empty when the machine has
  // no such volume (the spelling then stands for itself).
  using VolumeIdentity = std::function<std::string(const std::string& volume)>;
  static const char kHostRoot[];

  // Identities from the machine's volume table.
  YPathConfinement();
  explicit YPathConfinement(VolumeIdentity identity);

  // Adds a place the paths may lie in (a volume or a folder, in the forms
  // above). A root that fails the path rules makes every Check fail: a
  // restore whose target cannot be read writes nothing. With foldersAbove
  // the folders on the way to the root (not the volume's root) pass too,
  // as folders only, for a restore whose backup carried the parents of
  // what it holds.
  void AddRoot(const YString& root, bool foldersAbove = false);
  // Null when the path passes; otherwise what is wrong with it, for the
  // trace and the file's error. folder: the path names a folder.
  const char* Check(const YString& path, bool folder = false);

  // Whether name can only name one entry of one folder: not empty, no "\",
  // "/" or NUL, and none of the component rules above broken. For short
  // names and stream names.
  static bool IsPlainName(const std::string& name);
  // The component rules alone over a "\" separated relative text ("/"
  // fails); empty components are passed over.
  static const char* CheckComponents(const std::string& text);

 private:
  struct Place {
    std::string volume;  // the identity
    std::vector<std::string> components;
    bool foldersAbove = false;
  };
  const char* Parse(const std::string& path, Place* place);
  const std::string& Identity(const std::string& spelling);

  VolumeIdentity m_identity;
  std::map<std::string, std::string> m_identities;
  std::vector<Place> m_roots;
  const char* m_badRoot = nullptr;
};

}  // namespace TQ
