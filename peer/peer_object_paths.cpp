/*
 * Turns an object's scan path into the ordered list of paths a job takes. PeerObjectPaths resolves
 * the text, lists each prefix of it and, if the last component is a container, lets AddBelow
 * append the contents recursively.
 */
#include "peer/peer_object_paths.h"

#include <cctype>

#include "dtb/client/path.h"
#include "peer/peer_scan.h"

namespace {

constexpr uint32_t kContainerClass = 1814;

// Every object below the container, depth first; each container before
// what it holds.
uint32_t AddBelow(uint64_t conn, const std::string& container, std::vector<std::string>* paths) {
  std::vector<PeerScanEntry> entries;
  const uint32_t status = PeerScanList(conn, container, &entries);
  if (status != 0) return status;
  for (const PeerScanEntry& entry : entries) {
    const std::string path = container + "/" + entry.name;
    paths->push_back(path);
    if (entry.classId != kContainerClass) continue;
    // The first listing that fails ends the whole walk, and the paths found so far stay in the
    // list.
    const uint32_t below = AddBelow(conn, path, paths);
    if (below != 0) return below;
  }
  return 0;
}

}  // namespace

bool PeerIsObjectPath(const std::string& text) {
  // "C:" and "C:\data" count as drives, "C:data" does not; the size test guards text[2].
  const bool drive = text.size() >= 2 && isalpha(static_cast<unsigned char>(text[0])) &&
                     text[1] == ':' && (text.size() == 2 || text[2] == '\\' || text[2] == '/');
  return !text.empty() && !drive;
}

uint32_t PeerObjectPaths(uint64_t conn, const std::string& text, std::vector<std::string>* paths,
                         uint64_t view, size_t* named) {
  alignas(8) uint8_t buffer[DTB_PATH_BUFFER_SIZE] = {};
  std::vector<PeerScanEntry> components;
  std::string node;
  const uint32_t status = PeerScanResolve(conn, text, buffer, &components, &node, view);
  if (status != 0) return status;
  paths->clear();
  std::string path;
  for (const PeerScanEntry& component : components) {
    path += (path.empty() ? "" : "/") + component.name;
    paths->push_back(path);
  }
  // "A/B" gives "A" and "A/B" with index 1, taken before AddBelow appends more.
  if (named) *named = paths->empty() ? 0 : paths->size() - 1;
  if (components.empty() || components.back().classId != kContainerClass) return 0;
  return AddBelow(conn, path, paths);
}
