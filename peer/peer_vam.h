// "ktspeer vam HOST[:PORT] PATH [--restore | --skip]": the volume agent's
// data commands as the backup server sends them, for the object at PATH
// below the agent's host, inside a job's task. A backup prints every piece
// it pulls and asks for the data of each content-hash piece, or with
// --skip declines it as held already.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The words after the options, "vam" first; the exit code.
int PeerVamCommand(const std::vector<std::string>& words);

// The content hash (MD5 then SHA-1, hex) of each stream a backup pulls,
// from its data pieces' bytes, checked against its data-end piece's text.
class PeerStreamHashes {
 public:
  PeerStreamHashes();
  ~PeerStreamHashes();
  PeerStreamHashes(const PeerStreamHashes&) = delete;
  PeerStreamHashes& operator=(const PeerStreamHashes&) = delete;

  void Data(uint32_t group, uint32_t subGroup, const uint8_t* data, size_t length);
  // Prints whether the stream's bytes give the text; the stream is done.
  bool End(uint32_t group, uint32_t subGroup, const std::string& text);
  // Every stream ended so far gave its text.
  bool AllMatch() const;
  // The bytes of the object XML stream (the plain group) so far.
  const std::string& ObjectXml() const;

 private:
  struct State;
  State* state_;
};

// The backup server's reader of a GET_PIECES reply (header included): each
// piece read at its size word, printed when asked, and each content-hash
// piece appended to answers as the server's answer (send, or with skip:
// held already, skippedLength its data size). False when a piece does not
// lie inside the reply. With hashes, the streams' data and ends are
// checked; with nextDatabaseId, each new file's first piece is answered
// with the next database id.
bool PeerVamReadPieces(const std::vector<uint8_t>& reply, bool skip, bool print,
                       std::vector<uint8_t>* answers, PeerStreamHashes* hashes = nullptr,
                       uint32_t* nextDatabaseId = nullptr);
