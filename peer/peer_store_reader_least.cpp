// Until the store of backed-up objects lands, no backup can be read back:
// every read answers 64 (nothing stored), and restores run from objects
// their callers build.
#include <cstdio>

#include "peer/peer_store_reader.h"

std::string PeerStoreDefaultDir() { return "ktspeer-store"; }

uint32_t PeerStoreRead(const std::string& dir, const std::string& path, PeerRestoreObject*) {
  printf("ktspeer: the store %s holds no backup of %s\n", dir.c_str(), path.c_str());
  return 64;
}
