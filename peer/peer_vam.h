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

// The backup server's reader of a GET_PIECES reply (header included): each
// piece read at its size word, printed when asked, and each content-hash
// piece appended to answers as the server's answer (send, or with skip:
// held already, skippedLength its data size). False when a piece does not
// lie inside the reply.
bool PeerVamReadPieces(const std::vector<uint8_t>& reply, bool skip, bool print,
                       std::vector<uint8_t>* answers);
