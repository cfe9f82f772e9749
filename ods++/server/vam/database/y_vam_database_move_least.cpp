// Moving the file index off a full volume comes later; until then the
// database stays where it was opened.
#include "ods++/server/vam/database/y_vam_database.h"

void YVamDatabase::MoveBackToDefaultPath() {}

TQ::YString YVamDatabase::CheckDatabasePath(bool force) { return TQ::YString(); }
