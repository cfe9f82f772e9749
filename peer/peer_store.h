// The test peer's piece store: what "ktspeer backup" keeps of each object
// so that a later run continues the agent's commit chain and a restore can
// replay the object's files.
//
// Layout of a store folder DIR:
//
//   DIR/content/XX/HASH   the data bytes of every data piece the peer holds,
//                         one file per data hash; HASH is the piece's
//                         72-character hash text (MD5 hex, then SHA-1 hex,
//                         lower case) and XX its first two characters. The
//                         bytes always hash to HASH: they are checked before
//                         they are stored, and written under a temporary
//                         name first.
//   DIR/objects/KEY       one index per backed-up object. KEY is the
//                         object's name (its host, "\" and its PATH, as
//                         PeerStoreObjectName makes it) with every byte but
//                         A-Z a-z 0-9 . _ - written as %XX.
//
// An index is UTF-8 text, one record a line, fields separated by one blank.
// Text fields (the object's name, paths, stream names) are escaped: '%',
// blanks, bytes below 0x20 and 0x7F as %XX (upper-case hex); an empty text
// is "-", and a text that is "-" itself is written "%2D". The lines, in
// this order:
//
//   ktspeer-store 1
//   object NAME
//   commit GUID               the commit id the agent's close took, the
//                             "{........-........-........-........}" text,
//                             or "-" before the first successful backup
//   sequence N                the highest piece sequence id of that backup
//   next-database-id N        the id the next new file gets (from 1)
//   component CLASS SUBCLASS NAME
//                             each name of the object's scan path below
//                             the host, in path order, with the class and
//                             sub class its parent's listing gave it at
//                             backup (an index of an older peer has none)
//   stream ... / part ...     the object's own streams (its object XML,
//                             data type 0) as the last backup sent them
//   file DBID SIZE ATTRIBUTES PATH
//   stream DATATYPE STREAMTYPE LENGTH HASH NAME
//   part OFFSET SIZE HASH
//   ...
//   end
//
// Each "file" line is followed by its streams in the order the agent sent
// them, the first being its metadata stream (data type 3, whose bytes are
// the file metadata header); each "stream" line by its parts in offset
// order, their sizes summing to LENGTH and each part's bytes held in the
// content file of its HASH. A stream's HASH is the hash text of its whole
// data. SIZE and ATTRIBUTES are the metadata header's, decimal. Files stand
// in byte order of their primary path (the metadata header's first path);
// paths the agent reported removed are gone. "end" closes a complete index:
// the index is written to a temporary file and renamed over the old one, so
// a reader sees the previous or the new index, never a mix.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct PeerStorePart {
  uint64_t offset = 0;
  uint32_t size = 0;
  std::string hash;
};

struct PeerStoreStream {
  uint32_t dataType = 0;
  uint32_t streamType = 0;
  uint64_t length = 0;
  std::string hash;
  std::string name;
  std::vector<PeerStorePart> parts;
};

struct PeerStoreFile {
  uint32_t databaseId = 0;
  uint64_t size = 0;
  uint32_t attributes = 0;
  std::vector<PeerStoreStream> streams;
};

// A name of the object's scan path, as the agent listed it at backup.
struct PeerStoreComponent {
  uint32_t classId = 0;
  uint32_t subClassId = 0;
  std::string name;
};

struct PeerStoreObject {
  std::string name;
  std::string commitId;  // empty: no backup committed yet
  uint64_t lastSequenceId = 0;
  uint32_t nextDatabaseId = 1;
  // Lets a restore add the object to a catalog whose agent no longer lists it.
  std::vector<PeerStoreComponent> components;
  std::vector<PeerStoreStream> objectStreams;  // the object XML stream
  std::map<std::string, PeerStoreFile> files;  // by primary path
};

// "HOST\PATH" with PATH's separators turned into "\", no trailing one, and
// its drive letter in upper case: "VM\C:\data".
std::string PeerStoreObjectName(const std::string& host, const std::string& path);

// The file name of an object's index (and of its raw pieces file).
std::string PeerStoreObjectKey(const std::string& objectName);

// The index text of an object, and its reader: false with a reason for a
// text that is not a complete index of this format.
std::string PeerStoreFormat(const PeerStoreObject& object);
bool PeerStoreParse(const std::string& text, PeerStoreObject* object, std::string* error);

// Removes a reported path; a folder (directory flag) takes every path
// below it along. The count of files removed.
size_t PeerStoreRemovePath(PeerStoreObject* object, const std::string& path, bool folder);

class PeerStore {
 public:
  explicit PeerStore(std::string dir);

  const std::string& Dir() const { return dir_; }
  // The content file of a hash text; empty for a text that is not 72
  // lower-case hex digits.
  std::string ContentPath(const std::string& hash) const;
  bool HasContent(const std::string& hash) const;
  // Stores the bytes under their hash once (an existing file is kept);
  // false when they cannot be written.
  bool PutContent(const std::string& hash, const void* data, size_t size) const;
  bool ReadContent(const std::string& hash, std::string* data) const;
  // The object's XML (its stream of data type 0) without the agent's
  // trailing NUL; empty when none was stored. False, with the hash in
  // *missing, when a part's content is not held.
  bool ReadObjectXml(const PeerStoreObject& object, std::string* text, std::string* missing) const;

  std::string IndexPath(const std::string& objectName) const;
  // An object without an index loads empty (its name set); false with a
  // reason for an index that cannot be read or parsed.
  bool Load(const std::string& objectName, PeerStoreObject* object, std::string* error) const;
  bool Save(const PeerStoreObject& object, std::string* error) const;
  // The names of the objects with an index.
  std::vector<std::string> Objects() const;

 private:
  std::string dir_;
};
