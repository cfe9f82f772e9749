// What a restore takes from the peer's store of backed-up objects: the
// object XML of the drive's object and every stored file whose primary
// path lies within a drive or folder, with their streams, the data of
// each in the store's content files.
#pragma once

#include <cstdint>
#include <string>

#include "peer/peer_restore.h"

// The store's folder when no --store is given.
std::string PeerStoreDefaultDir();
// The stored object of path's drive, with the files within path ("C:" or
// "C:\data"); 64 when the store holds no backup of the drive.
uint32_t PeerStoreRead(const std::string& dir, const std::string& path, PeerRestoreObject* object);
