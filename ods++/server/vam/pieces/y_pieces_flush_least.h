// Waiting until the object's outgoing pieces are handed on, until the
// pieces backup manager keeps a queue: nothing is queued, so nothing waits.
#pragma once

class YObjectContext;

inline void FlushPiecesBackupManager(YObjectContext& context) {}
