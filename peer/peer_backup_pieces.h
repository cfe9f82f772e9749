// What "ktspeer backup" does with each piece of an object's piece stream:
// the answers it gives (skip a content-hash piece's data when the store
// holds it, a database id for a new file's group), the checks (every data
// piece's bytes against its hash before they are stored, every stream's
// bytes, received or held, against its end hash), and the object's new
// index, built from the files whose streams all ended and the paths the
// agent reported removed. One thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "peer/peer_store.h"

class PeerBackupPieces {
 public:
  // What the caller writes into the piece it handed in before the piece
  // goes back to the agent.
  struct Answer {
    bool skip = false;        // a content-hash piece whose data the store holds
    uint32_t databaseId = 0;  // not 0: the id for the piece's group
  };

  // Lines go to out; object is the store's index of the object, changed
  // only by Finish.
  PeerBackupPieces(const PeerStore& store, PeerStoreObject* object, FILE* out);
  ~PeerBackupPieces();
  PeerBackupPieces(const PeerBackupPieces&) = delete;
  PeerBackupPieces& operator=(const PeerBackupPieces&) = delete;

  // One whole piece (size bytes, its size word among them). False on a
  // fault, with Error() saying what; the stream is then not to be trusted.
  bool Take(const uint8_t* piece, size_t size, Answer* answer);
  // The end of the stream: checks that no stream was left open, then
  // applies the removals and the files to the index and prints the
  // summary. False on a fault; the index is then unchanged.
  bool Finish();

  const std::string& Error() const { return error_; }
  uint64_t PieceBytes() const { return pieceBytes_; }
  uint64_t Pieces(uint32_t type) const;
  // The last statistics piece (zero before one came).
  const uint8_t* Statistics() const { return statistics_; }

 private:
  struct Stream;
  struct Group;

  bool Fault(const std::string& what);
  bool Begin(const uint8_t* piece, size_t size, Answer* answer);
  bool Hash(const uint8_t* piece, size_t size, Answer* answer);
  bool Data(const uint8_t* piece, size_t size);
  bool End(const uint8_t* piece, size_t size);
  bool FileError(const uint8_t* piece, size_t size);
  bool Removed(const uint8_t* piece, size_t size);
  // Hashes the stream's parts that are next in offset order.
  bool Advance(Stream* stream);
  Group& GroupOf(uint32_t groupId);
  Stream* StreamOf(const uint8_t* piece, const char* what);
  std::string Where(uint32_t groupId) const;

  const PeerStore& store_;
  PeerStoreObject* object_;
  FILE* out_;
  std::string error_;
  std::map<uint64_t, std::unique_ptr<Stream>> streams_;  // open streams by group and sub-group
  std::map<uint32_t, std::unique_ptr<Group>> groups_;
  std::vector<PeerStoreStream> objectStreams_;
  std::vector<std::pair<std::string, bool>> removed_;  // path, folder
  std::map<uint32_t, uint64_t> pieceCounts_;
  uint64_t pieceBytes_ = 0;
  uint64_t receivedBytes_ = 0;
  uint64_t heldBytes_ = 0;
  uint64_t failedFiles_ = 0;
  uint8_t statistics_[516] = {};
};
