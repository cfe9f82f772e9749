// "ktspeer restore HOST[:PORT] PATH... [--to TARGET] [--store DIR]
// [--authoritative]": the
// backup server's restore of a stored object. A restore job selects the
// object, its task runs the restore selection and begin phases, and the
// restore transfer object pushes the stored object XML, then every stored
// file below PATH (its metadata stream and its further streams, their data
// read from the store's content files) and the finalize piece. With --to,
// the options carry a folder rename of PATH to TARGET. PATH may also be an
// object's scan path: one job restores its objects, the containers first
// (peer/peer_object_paths.h), each with its stored XML and files; with
// --authoritative (object paths only) the job asks for an authoritative
// restore (option flag 0x40000). The agent's pieces
// (file errors, warnings, statistics) and the close flags are printed.
// Several PATHs (drives, folders, objects' scan paths) restore in one job
// and task, in the order given.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dtb++/client/y_ent_job.h"
#include "dtb++/client/y_ent_path.h"
#include "peer/peer_catalog.h"
#include "peer/peer_scan.h"

// One piece of a stream's data: the bytes of a store's content file
// (path) or the bytes themselves, and the content hash the agent is told.
// An empty hash is the hash of the bytes.
struct PeerRestoreData {
  std::string hash;
  std::string path;
  std::vector<uint8_t> bytes;
};

// One stream of a file as its data-begin piece announces it. A raw piece,
// when given, is sent after the data as it stands but for the group,
// sub-group, data type, stream type and sequence words, which are those of
// the stream: for pieces no well-formed stream would carry.
struct PeerRestoreStream {
  uint32_t dataType = 0;
  uint32_t streamType = 0;
  std::string name;  // UTF-8; empty: no name (nameLength 0)
  uint64_t length = 0;
  std::vector<PeerRestoreData> data;
  std::vector<std::vector<uint8_t>> raw;
};

// One file: its streams in order, the metadata stream (data type file)
// first in a well-formed file. The last stream's end closes the group.
struct PeerRestoreFile {
  std::string path;  // for the printed lines
  uint32_t databaseId = 0;
  std::vector<PeerRestoreStream> streams;
};

// What one restore pushes, in order: the object XML (no stream when
// empty), then the files.
struct PeerRestoreObject {
  std::string objectXml;
  std::vector<PeerRestoreFile> files;
};

// What the agent answered.
struct PeerRestoreResult {
  uint32_t closeFlags = 0;
  uint64_t processedFiles = 0;
  uint64_t processedBytes = 0;
  uint64_t failedFiles = 0;
  std::vector<std::pair<uint32_t, std::string>> fileErrors;  // status, path
  std::vector<std::pair<uint32_t, std::string>> warnings;    // message, text
};

// The metadata stream of a file from its metadata header's bytes.
PeerRestoreStream PeerRestoreMetadataStream(const std::vector<uint8_t>& header);

// Restores object into the object the display path names
// ("%Network%\NODE\File Systems\C:") on the agent of catalog: the restore job, its phases,
// the transfer object's open with the options (a "RenamePath" option of
// renameFrom to renameTo when renameTo is not empty), the pieces, the
// close and the end phase. Prints each step. 0, or the status of the step
// that failed.
uint32_t PeerRestore(const PeerCatalog& catalog, const std::string& displayPath,
                     const PeerRestoreObject& object, const std::string& renameFrom,
                     const std::string& renameTo, PeerRestoreResult* result);

// One restore job selecting every display path, with the option flags
// added to the job's, then each object restored in the order given (no
// renames). 0, or the first failing status.
uint32_t PeerRestoreObjects(const PeerCatalog& catalog,
                            const std::vector<std::string>& displayPaths,
                            const std::vector<PeerRestoreObject>& objects,
                            uint32_t optionFlags = 0);
// The transfer part of PeerRestore, for a job whose host task has begun.
uint32_t PeerRestoreSend(DTB::YEntJob& job, const DTB::YEntPath& path,
                         const PeerRestoreObject& object, const std::string& renameFrom,
                         const std::string& renameTo, PeerRestoreResult* result);

// The words after the options, "restore" first; the exit code.
int PeerRestoreCommand(const std::vector<std::string>& words);
