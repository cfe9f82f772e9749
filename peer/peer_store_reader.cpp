// A restore's reading of the store: the object whose path holds the one to
// restore (the host is left aside, since a restore may go to another
// machine), and of it the files at or below that path.
#include "peer/peer_store_reader.h"

#include <strings.h>

#include <cstdio>
#include <filesystem>

#include "peer/peer_store.h"

namespace {

namespace fs = std::filesystem;

// The path part of an object name ("VM\C:\data" → "C:\data").
std::string PathOf(const std::string& objectName) {
  const size_t slash = objectName.find('\\');
  return slash == std::string::npos ? std::string() : objectName.substr(slash + 1);
}

// path is folder or lies below it; the comparison ignores case, as the
// drive's file system does.
bool Within(const std::string& path, const std::string& folder) {
  if (path.size() < folder.size() || strncasecmp(path.c_str(), folder.c_str(), folder.size()) != 0)
    return false;
  return path.size() == folder.size() || path[folder.size()] == '\\' ||
         (folder.size() == 2 && folder[1] == ':');
}

PeerRestoreStream Stream(const PeerStore& store, const PeerStoreStream& stored) {
  PeerRestoreStream stream;
  stream.dataType = stored.dataType;
  stream.streamType = stored.streamType;
  stream.name = stored.name;
  stream.length = stored.length;
  for (const PeerStorePart& part : stored.parts)
    stream.data.push_back(PeerRestoreData{part.hash, store.ContentPath(part.hash), {}});
  return stream;
}

}  // namespace

std::string PeerStoreDefaultDir() { return "ktspeer-store"; }

namespace {

// The content files are opened by host path, whatever the directory then.
PeerStore OpenStore(const std::string& dir) {
  std::error_code ignored;
  return PeerStore(fs::absolute(dir, ignored).string());
}

// The name of the object of the longest stored path that holds path (of
// path itself when exact); empty when there is none.
std::string BestObject(const PeerStore& store, const std::string& path, bool exact) {
  std::string best;
  for (const std::string& name : store.Objects()) {
    const std::string held = PathOf(name);
    const bool holds = exact ? strcasecmp(held.c_str(), path.c_str()) == 0 : Within(path, held);
    if (!held.empty() && holds && (best.empty() || held.size() > PathOf(best).size())) best = name;
  }
  return best;
}

// The object BestObject names, its files within filesWithin (all with an
// empty one).
uint32_t Read(const std::string& dir, const std::string& path, bool exact,
              const std::string& filesWithin, PeerRestoreObject* object) {
  const PeerStore store = OpenStore(dir);
  const std::string best = BestObject(store, path, exact);
  if (best.empty()) {
    printf("ktspeer: the store %s holds no backup of %s\n", dir.c_str(), path.c_str());
    return 64;
  }
  PeerStoreObject index;
  std::string error;
  if (!store.Load(best, &index, &error)) {
    printf("ktspeer: the store's index of %s: %s\n", best.c_str(), error.c_str());
    return 3136;
  }
  printf("ktspeer: restoring %s from the backup of %s\n", path.c_str(), best.c_str());
  std::string missing;
  if (!store.ReadObjectXml(index, &object->objectXml, &missing)) {
    printf("ktspeer: the store has no content %s\n", missing.c_str());
    return 64;
  }
  for (const auto& entry : index.files) {
    if (!filesWithin.empty() && !Within(entry.first, filesWithin)) continue;
    PeerRestoreFile file;
    file.path = entry.first;
    file.databaseId = entry.second.databaseId;
    for (const PeerStoreStream& stream : entry.second.streams)
      file.streams.push_back(Stream(store, stream));
    object->files.push_back(file);
  }
  return 0;
}

}  // namespace

uint32_t PeerStoreRead(const std::string& dir, const std::string& path, PeerRestoreObject* object) {
  return Read(dir, path, false, path, object);
}

uint32_t PeerStoreReadObject(const std::string& dir, const std::string& path,
                             PeerRestoreObject* object) {
  return Read(dir, path, true, std::string(), object);
}

std::vector<PeerScanEntry> PeerStoreObjectComponents(const std::string& dir,
                                                     const std::string& path) {
  const PeerStore store = OpenStore(dir);
  const std::string best = BestObject(store, path, true);
  PeerStoreObject index;
  std::string error;
  std::vector<PeerScanEntry> components;
  if (best.empty() || !store.Load(best, &index, &error)) return components;
  for (const PeerStoreComponent& stored : index.components)
    components.push_back({stored.name, stored.classId, stored.subClassId, 0, 0, 0});
  return components;
}

bool PeerStoreHoldsObject(const std::string& dir, const std::string& path) {
  return !BestObject(OpenStore(dir), path, true).empty();
}
