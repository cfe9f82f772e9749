// "ktspeer backup HOST[:PORT] PATH [--store DIR] [--raw DIR]
// [--write-files DIR [--write-mode M]] [--incremental | --differential]
// [--xml DIR]": a backup of
// a drive ("C:") or a folder below it as the backup server runs one, or of
// the objects of an object's scan path ("System State/Registry": the
// containers on it, then the object; a container with everything below
// it), all selected in one job and each transferred into its own index. The
// peer logs in, adds the drive's and PATH's objects to the catalog from a
// scan, builds a backup job with PATH selected, runs the task's phases and
// between them drives the backup transfer object: the commit id and last
// sequence id come from the store, every content-hash piece is answered
// ("have it" when the store holds its data), every new file's group gets a
// database id, and the close commits. Every stream's end hash is checked
// against the data received or held (MD5 and SHA-1 of libcrypto); a
// mismatch fails the backup, which then keeps the store's index as it was.
// The store (peer/peer_store.h, default "ktspeer-store" in the working
// folder) gets each data piece's bytes and the object's new index. With
// --raw DIR, the pieces of every GET_PIECES reply are appended, as
// received, to one file per object in DIR. With --write-files DIR, the
// transfer object writes every data piece's data to DIR/<its hash text>
// in the write mode of --write-mode (0-3, default 0), all on disk before
// the close. With --incremental the job is incremental and each object
// gets the object XML its last run stored before the data phase, so the
// agent can continue from the state it saved there; --differential does
// the same for a differential job. With --xml DIR each object's XML, as
// received, is written to DIR/KEY.xml (KEY: the store's object key).
// A scan path below a node entry of class 1601 (Exchange storage groups)
// is streamed instead (peer/peer_group_backup.h); --copy is for those.
#pragma once

#include <string>
#include <vector>

// The words after the options, "backup" first; the exit code.
int PeerBackupCommand(const std::vector<std::string>& words);
