// What a restore takes from the peer's store of backed-up objects: the
// object XML of the object and every stored file whose primary
// path lies within a drive or folder, with their streams, the data of
// each in the store's content files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "peer/peer_restore.h"
#include "peer/peer_scan.h"

// The store's folder when no --store is given.
std::string PeerStoreDefaultDir();
// The stored object of the longest backed-up path that holds path ("C:" or
// "C:\data"), with its files at or below path; 64 when the store holds no
// backup of path.
uint32_t PeerStoreRead(const std::string& dir, const std::string& path, PeerRestoreObject* object);
// The stored object of exactly that path (an object's scan path in the
// store's "\" form: "System State\Registry") with all its files; 64 when
// the store holds no backup of it.
uint32_t PeerStoreReadObject(const std::string& dir, const std::string& path,
                             PeerRestoreObject* object);
// The names of that object's scan path with the classes they had at
// backup (PeerStoreReadObject's form of path); empty for an index that
// kept none.
std::vector<PeerScanEntry> PeerStoreObjectComponents(const std::string& dir,
                                                     const std::string& path);
// Whether the store holds a backup of exactly that path, in
// PeerStoreReadObject's form; nothing is printed.
bool PeerStoreHoldsObject(const std::string& dir, const std::string& path);
