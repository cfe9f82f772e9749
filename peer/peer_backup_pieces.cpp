/*
 * Turns the pieces of one object's backup into stored content and new index entries. Take checks a
 * piece and passes it by type to a handler: a begin piece opens a stream, hash and data pieces add
 * parts to it, and an end piece closes it, compares its digest and files its record under its
 * group or under the object. A group's metadata stream has to end before its other streams do,
 * because the file's paths come from it. Finish comes last and moves the collected groups into the
 * index.
 */
#include "peer/peer_backup_pieces.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "ods++/client/y_ent_ods_vam_object.h"
#include "ods++/server/vam/header/piece/piece_read.h"
#include "ods++/server/vam/header/piece/piece_text.h"
#include "peer/peer_digest.h"
#include "sup++/core/y_error.h"

namespace {

// The group id of streams that belong to the object as a whole and not to one file. End keeps
// their records apart, in objectStreams_.
constexpr uint32_t kNoGroup = 0xFFFFFFFF;

// Gives the digest in the same text form as the hashes in pieces, so that Data can compare the two
// as strings.
std::string HashOf(const void* data, size_t size) {
  PeerDigest digest;
  digest.Update(data, size);
  return digest.Text();
}

const _tagVAM_PIECE_HDR* Header(const uint8_t* piece) {
  return reinterpret_cast<const _tagVAM_PIECE_HDR*>(piece);
}

// The group stands in the high 32 bits, so group 5 with sub-group 2 gives 0x500000002. FileError
// and Finish shift right by 32 to get the group back.
uint64_t StreamKey(const _tagVAM_PIECE_HDR* header) {
  return uint64_t{header->groupId} << 32 | header->subGroupId;
}

// The result is a copy that ends at the first zero byte. Callers pass a fixed field's width, or
// the whole piece's size for text that follows the header.
std::string Text(const uint8_t* piece, uint32_t offset, uint32_t field) {
  return PieceText(Header(piece), offset, field).c_str();
}

}  // namespace

// A stream between its begin and end pieces. The digest covers exactly the bytes from 0 up to
// hashed; a part that starts further on waits in due, under its start offset, until hashed reaches
// it.
struct PeerBackupPieces::Stream {
  PeerStoreStream record;
  PeerDigest digest;
  uint64_t hashed = 0;                    // bytes in the digest so far
  std::map<uint64_t, PeerStorePart> due;  // parts past the hashed bytes
  std::string bytes;                      // a metadata stream's data
};

// One file as gathered from its streams. Until Finish it lives only here, so dropping the group
// leaves the file's entry in the index as it was.
struct PeerBackupPieces::Group {
  bool newFile = false;
  bool changed = false;
  PeerStoreFile file;
  std::vector<std::string> paths;  // from the metadata header, primary first
};

PeerBackupPieces::PeerBackupPieces(const PeerStore& store, PeerStoreObject* object, FILE* out)
    : store_(store), object_(object), out_(out) {}

// Defined here because the header only declares Stream and Group, and the unique_ptr maps need the
// whole types to delete them.
PeerBackupPieces::~PeerBackupPieces() {}

// Uses find because indexing would insert a zero entry, which Finish would then print.
uint64_t PeerBackupPieces::Pieces(uint32_t type) const {
  const auto found = pieceCounts_.find(type);
  return found == pieceCounts_.end() ? 0 : found->second;
}

// The result is false in every case, so that a handler can record the fault and leave in one
// return statement. A later fault replaces the text of an earlier one.
bool PeerBackupPieces::Fault(const std::string& what) {
  error_ = what;
  fprintf(out_, "ktspeer: %s\n", what.c_str());
  return false;
}

// Names a group for messages. It must also work before the group's metadata was read, so it falls
// back to the number, and it looks the group up without creating it.
std::string PeerBackupPieces::Where(uint32_t groupId) const {
  if (groupId == kNoGroup) return "(object)";
  const auto found = groups_.find(groupId);
  if (found == groups_.end() || found->second->paths.empty())
    return "(group " + std::to_string(groupId) + ")";
  return found->second->paths.front();
}

// Indexing the map puts a null pointer in for an unknown id, which is then filled; the reference
// stays good until the group is erased.
PeerBackupPieces::Group& PeerBackupPieces::GroupOf(uint32_t groupId) {
  std::unique_ptr<Group>& group = groups_[groupId];
  if (!group) group = std::make_unique<Group>();
  return *group;
}

// Null means that the fault is already recorded and printed, so callers just return false. The
// argument what opens the message.
PeerBackupPieces::Stream* PeerBackupPieces::StreamOf(const uint8_t* piece, const char* what) {
  const auto found = streams_.find(StreamKey(Header(piece)));
  if (found != streams_.end()) return found->second.get();
  Fault(std::string(what) +
        " of a stream that did not begin: " + PieceHeaderToString(Header(piece)).c_str());
  return nullptr;
}

bool PeerBackupPieces::Take(const uint8_t* piece, size_t size, Answer* answer) {
  *answer = Answer();
  try {
    // Comes before the counters and handlers, which take the header's fields as they stand. The
    // exception becomes a fault here, since Take reports by its result.
    CheckPiece(Header(piece), static_cast<uint32_t>(size));
  } catch (const TQ::YError& error) {
    return Fault("a piece that does not hold together: " + std::string(error.GetSummary().c_str()));
  }
  const _tagVAM_PIECE_HDR* header = Header(piece);
  // Copies: pieces stand at any byte, and the maps bind references.
  const uint32_t type = header->type;
  // Counted before the dispatch, so a piece that then faults in its handler, or has an unexpected
  // type, is in the totals too.
  pieceBytes_ += header->size;
  ++pieceCounts_[type];
  switch (header->type) {
    case VAM_PIECE_TYPE_DATA_BEGIN:
      return Begin(piece, header->size, answer);
    case VAM_PIECE_TYPE_DATA_HASH:
      return Hash(piece, header->size, answer);
    case VAM_PIECE_TYPE_DATA_DATA:
      return Data(piece, header->size);
    case VAM_PIECE_TYPE_DATA_END:
      return End(piece, header->size);
    case VAM_PIECE_TYPE_INFO_FILE_ERROR:
      return FileError(piece, header->size);
    case VAM_PIECE_TYPE_INFO_FILE_REMOVED:
      return Removed(piece, header->size);
    case VAM_PIECE_TYPE_INFO_STATS:
      memcpy(statistics_, piece, sizeof statistics_);
      return true;
    case VAM_PIECE_TYPE_INFO_WARNING:
      fprintf(out_, "ktspeer: warning %u: %s\n",
              reinterpret_cast<const _tagVAM_PIECE_INFO_WARNING_HDR*>(piece)->messageNumber,
              Text(piece, offsetof(_tagVAM_PIECE_INFO_WARNING_HDR, text), VAM_PIECE_TEXT_FIELD)
                  .c_str());
      return true;
    case VAM_PIECE_TYPE_INFO_FILE_EXCLUDED:
      fprintf(out_, "ktspeer: excluded %s\n",
              Text(piece, sizeof(_tagVAM_PIECE_HDR), header->size).c_str());
      return true;
    default:
      return Fault("a piece of an unexpected type: " +
                   std::string(PieceHeaderToString(header).c_str()));
  }
}

bool PeerBackupPieces::Begin(const uint8_t* piece, size_t, Answer* answer) {
  const _tagVAM_PIECE_HDR* header = Header(piece);
  // Indexing gives a null pointer for a key not in use, so a set pointer means the stream is still
  // open. After End has erased the key, it may begin again.
  std::unique_ptr<Stream>& stream = streams_[StreamKey(header)];
  if (stream) return Fault("a stream that began twice: " + Where(header->groupId));
  stream = std::make_unique<Stream>();
  stream->record.dataType = header->dataType;
  stream->record.streamType = header->streamType;
  stream->record.name = Text(piece, sizeof(_tagVAM_PIECE_DATA_BEGIN_HDR), header->size);
  // Other streams need no group yet; theirs is looked up when they end.
  if (header->groupId == kNoGroup || header->dataType != VAM_DATA_TYPE_FILE) return true;
  // A file's metadata stream opens its group.
  Group& group = GroupOf(header->groupId);
  // Both lists are filled in End, so an entry in either means that this group's metadata stream
  // has already been through.
  if (!group.paths.empty() || !group.file.streams.empty())
    return Fault("a second metadata stream in " + Where(header->groupId));
  group.newFile = header->flags & VAM_PIECE_FLAG_NEW_FILE;
  group.changed = header->flags & VAM_PIECE_FLAG_CHANGED_FILE;
  group.file.databaseId = header->databaseId;
  // A new file takes the next number: with nextDatabaseId at 7 it gets 7 and the counter goes to
  // 8. The counter moves right here, not in Finish. For other files the id from the piece stays
  // and the answer's id remains 0.
  if (group.newFile) {
    group.file.databaseId = object_->nextDatabaseId++;
    answer->databaseId = group.file.databaseId;
  }
  return true;
}

// Decides whether the agent has to send a part's bytes. If the store lacks the content, nothing is
// recorded here and the data piece will add the part; if it holds it, the part is recorded now and
// hashed from the store.
bool PeerBackupPieces::Hash(const uint8_t* piece, size_t, Answer* answer) {
  const auto* hash = reinterpret_cast<const _tagVAM_PIECE_DATA_HASH_HDR*>(piece);
  Stream* stream = StreamOf(piece, "a content hash");
  if (!stream) return false;
  const std::string text =
      Text(piece, offsetof(_tagVAM_PIECE_DATA_HASH_HDR, dataHash), VAM_PIECE_HASH_FIELD);
  if (!store_.HasContent(text)) return true;
  // Held: the data piece will not come, its bytes are the store's.
  answer->skip = true;
  // In a hash piece the offset is where the part ends, while in a data piece it is where the part
  // starts. Offset 300 with cData 100 means a part starting at 200. The check keeps the unsigned
  // subtraction below from wrapping.
  if (hash->header.offset < hash->cData)
    return Fault("a content hash before its stream's start in " + Where(hash->header.groupId));
  const PeerStorePart part{hash->header.offset - hash->cData, hash->cData, text};
  heldBytes_ += part.size;
  stream->record.parts.push_back(part);
  // Even a part that is next in order goes through due, because its bytes have to be read from the
  // store, which Advance does.
  stream->due[part.offset] = part;
  return Advance(stream);
}

// Puts content the store lacks into it, records the part, and hashes it into the stream at once
// or, when earlier bytes are still missing, later from the store.
bool PeerBackupPieces::Data(const uint8_t* piece, size_t) {
  const auto* data = reinterpret_cast<const _tagVAM_PIECE_DATA_DATA_HDR*>(piece);
  Stream* stream = StreamOf(piece, "data");
  if (!stream) return false;
  const uint8_t* bytes = piece + sizeof(_tagVAM_PIECE_DATA_DATA_HDR);
  const PeerStorePart part{
      data->header.offset, data->cData,
      Text(piece, offsetof(_tagVAM_PIECE_DATA_DATA_HDR, dataHash), VAM_PIECE_HASH_FIELD)};
  // Only bytes that hash to their name go into the store.
  if (!store_.HasContent(part.hash)) {
    const std::string actual = HashOf(bytes, part.size);
    if (actual != part.hash)
      return Fault("data of " + Where(data->header.groupId) + " at offset " +
                   std::to_string(part.offset) + " hash to " + actual + ", the piece says " +
                   part.hash);
    if (!store_.PutContent(part.hash, bytes, part.size))
      return Fault("the store cannot take " + store_.ContentPath(part.hash));
  }
  if (data->header.groupId != kNoGroup && data->header.dataType != VAM_DATA_TYPE_FILE)
    receivedBytes_ += part.size;
  stream->record.parts.push_back(part);
  if (part.offset == stream->hashed) {
    // The usual order: hashed straight from the piece.
    stream->digest.Update(bytes, part.size);
    stream->hashed += part.size;
    // Only metadata is kept in memory, since End has to parse it as one block. Other streams leave
    // just their parts and digest.
    if (stream->record.dataType == VAM_DATA_TYPE_FILE)
      stream->bytes.append(reinterpret_cast<const char*>(bytes), part.size);
    // This part may have closed the gap before parts that were waiting. With a held part due at
    // 64, a piece of 64 bytes at offset 0 moves hashed to 64 and lets that part follow.
    return Advance(stream);
  }
  // Ahead of its turn: the bytes are in the store by now, so the record is enough for Advance to
  // read them back.
  stream->due[part.offset] = part;
  return true;
}

// Looks for a part that starts exactly at hashed, again and again. With hashed at 100 and parts
// due at 100 (50 bytes), 150 (25 bytes) and 200, it takes the first two, stops at 175 and leaves
// the third waiting.
bool PeerBackupPieces::Advance(Stream* stream) {
  for (auto next = stream->due.find(stream->hashed); next != stream->due.end();
       next = stream->due.find(stream->hashed)) {
    std::string bytes;
    // A different length would shift the offset of everything after this part, so it counts as a
    // fault like content that cannot be read.
    if (!store_.ReadContent(next->second.hash, &bytes) || bytes.size() != next->second.size)
      return Fault("the store does not hold the " + std::to_string(next->second.size) +
                   " bytes of " + next->second.hash);
    stream->digest.Update(bytes.data(), bytes.size());
    stream->hashed += bytes.size();
    if (stream->record.dataType == VAM_DATA_TYPE_FILE) stream->bytes += bytes;
    stream->due.erase(next);
  }
  return true;
}

bool PeerBackupPieces::End(const uint8_t* piece, size_t) {
  const _tagVAM_PIECE_HDR* header = Header(piece);
  Stream* open = StreamOf(piece, "the end");
  if (!open) return false;
  // Taken out of the map before the checks, so the stream is closed whatever they find, and Finish
  // sees only streams that had no end piece.
  std::unique_ptr<Stream> stream = std::move(streams_[StreamKey(header)]);
  streams_.erase(StreamKey(header));
  const std::string expected =
      Text(piece, offsetof(_tagVAM_PIECE_DATA_END_HDR, streamHash), VAM_PIECE_HASH_FIELD);
  // The end piece's offset is the stream's length. Parts covering 0 to 100 and 150 to 200 leave
  // hashed at 100 and one part in due, so an end at 200 is a fault.
  if (!stream->due.empty() || stream->hashed != header->offset)
    return Fault("a stream of " + Where(header->groupId) + " ends at " +
                 std::to_string(header->offset) + " with " + std::to_string(stream->hashed) +
                 " bytes in order");
  const std::string actual = stream->digest.Text();
  stream->record.length = header->offset;
  stream->record.hash = actual;
  // Parts were added as their pieces arrived; the index gets them in offset order.
  std::sort(stream->record.parts.begin(), stream->record.parts.end(),
            [](const PeerStorePart& a, const PeerStorePart& b) { return a.offset < b.offset; });
  if (header->groupId == kNoGroup) {
    objectStreams_.push_back(stream->record);
  } else {
    Group& group = GroupOf(header->groupId);
    if (stream->record.dataType == VAM_DATA_TYPE_FILE) {
      try {
        const TQ::YHeapPtr<unsigned char> metadata(
            stream->bytes.data(), static_cast<uint32_t>(stream->bytes.size()), "Peer metadata");
        const uint32_t count = ODS::YEntOdsVamObject::FileMetaData_GetFilePathCount(metadata);
        for (uint32_t i = 0; i < count; ++i)
          group.paths.push_back(
              ODS::YEntOdsVamObject::FileMetaData_GetFilePath(metadata, i).c_str());
        group.file.size = ODS::YEntOdsVamObject::FileMetaData_GetFileSize(metadata);
        group.file.attributes = ODS::YEntOdsVamObject::FileMetaData_GetFileAttributes(metadata);
      } catch (const TQ::YError& error) {
        return Fault("a metadata header that cannot be read in group " +
                     std::to_string(header->groupId) + ": " + error.GetSummary().c_str());
      }
      // The first path becomes the file's key in the index, so a file cannot go on without it.
      if (group.paths.empty() || group.paths.front().empty())
        return Fault("a metadata header without a path in group " +
                     std::to_string(header->groupId));
    } else if (group.paths.empty()) {
      // A group's streams may be open side by side, but none may end before the metadata stream
      // has given the group its paths.
      return Fault("a stream before its file's metadata in group " +
                   std::to_string(header->groupId));
    }
    group.file.streams.push_back(stream->record);
  }
  const std::string text = std::string(DataTypeToString(header->dataType).c_str()) + ":" +
                           StreamTypeToString(header->dataType, header->streamType).c_str();
  if (actual != expected)
    return Fault("stream " + text + " of " + Where(header->groupId) + " hashes to " + actual +
                 ", its end says " + expected);
  fprintf(out_, "ktspeer: end hash %s %s %s%s%s %" PRIu64 " bytes\n", actual.c_str(),
          Where(header->groupId).c_str(), text.c_str(), stream->record.name.empty() ? "" : ":",
          stream->record.name.c_str(), stream->record.length);
  return true;
}

// The result is true because one failed file does not stop the backup; it is printed and counted.
bool PeerBackupPieces::FileError(const uint8_t* piece, size_t) {
  const auto* error = reinterpret_cast<const _tagVAM_PIECE_INFO_FILE_ERROR_HDR*>(piece);
  const std::string path =
      Text(piece, sizeof(_tagVAM_PIECE_INFO_FILE_ERROR_HDR), error->header.size);
  fprintf(out_, "ktspeer: file error %s: status %u: %s\n", path.c_str(), error->status,
          Text(piece, offsetof(_tagVAM_PIECE_INFO_FILE_ERROR_HDR, summary), VAM_PIECE_TEXT_FIELD)
              .c_str());
  ++failedFiles_;
  // What came of the file is not a backup of it; its earlier one stays.
  const uint32_t groupId = error->header.groupId;
  groups_.erase(groupId);
  // The group's open streams go as well, or Finish would report them as never ended. Erasing
  // returns the next position, so the loop steps on by itself only past entries it keeps.
  for (auto it = streams_.begin(); it != streams_.end();)
    it = it->first >> 32 == groupId ? streams_.erase(it) : std::next(it);
  return true;
}

// Only notes the path for Finish and prints how it compares with the index. An unknown path or
// another database id shows in the line but is no fault.
bool PeerBackupPieces::Removed(const uint8_t* piece, size_t) {
  const _tagVAM_PIECE_HDR* header = Header(piece);
  const std::string path = Text(piece, sizeof(_tagVAM_PIECE_HDR), header->size);
  if (path.empty()) return Fault("a removal without a path");
  const bool folder = header->flags & VAM_PIECE_FLAG_DIRECTORY;
  const auto held = object_->files.find(path);
  fprintf(out_, "ktspeer: removed %s%s database id %u%s\n", path.c_str(), folder ? " (folder)" : "",
          header->databaseId,
          held == object_->files.end()                    ? " (not in the store)"
          : held->second.databaseId == header->databaseId ? ""
                                                          : " (the store has another)");
  removed_.emplace_back(path, folder);
  return true;
}

bool PeerBackupPieces::Finish() {
  // Checked before anything touches the entries, so that a fault here leaves the files in the
  // index as they were.
  if (!streams_.empty())
    return Fault(std::to_string(streams_.size()) + " streams did not end, the first of " +
                 Where(static_cast<uint32_t>(streams_.begin()->first >> 32)));
  size_t removed = 0;
  // Removals go first: a path that was reported removed and also sent in this backup then ends up
  // in the index with its new content.
  for (const auto& [path, folder] : removed_) removed += PeerStoreRemovePath(object_, path, folder);
  uint64_t files = 0, fileBytes = 0;
  for (auto& [groupId, group] : groups_) {
    if (group->paths.empty()) continue;
    const std::string& path = group->paths.front();
    fprintf(out_,
            "ktspeer: file %s %s database id %u size %" PRIu64 " attributes %08x streams %zu\n",
            group->newFile   ? "new"
            : group->changed ? "changed"
                             : "sent",
            path.c_str(), group->file.databaseId, group->file.size, group->file.attributes,
            group->file.streams.size());
    // Further paths of the same file are printed only; the index entry stands under the first one.
    for (size_t i = 1; i < group->paths.size(); ++i)
      fprintf(out_, "ktspeer:   also %s\n", group->paths[i].c_str());
    ++files;
    fileBytes += group->file.size;
    // Has to follow the printing and adding up above, because the move empties the file's stream
    // list. An earlier entry under this path is replaced.
    object_->files[path] = std::move(group->file);
  }
  // When this backup brought no object streams, the index keeps those it had.
  if (!objectStreams_.empty()) object_->objectStreams = std::move(objectStreams_);
  groups_.clear();
  fprintf(out_,
          "ktspeer: %" PRIu64 " files, %" PRIu64 " file bytes (%" PRIu64 " received, %" PRIu64
          " held), %" PRIu64 " piece bytes, %zu paths removed, %" PRIu64 " files failed\n",
          files, fileBytes, receivedBytes_, heldBytes_, pieceBytes_, removed, failedFiles_);
  for (const auto& [type, count] : pieceCounts_)
    fprintf(out_, "ktspeer: pieces %s %" PRIu64 "\n", PieceTypeToString(type).c_str(), count);
  _tagVAM_PIECE_INFO_STATS_HDR stats;
  // Copied into a real struct because the byte array need not be aligned for its 64-bit counters.
  memcpy(&stats, statistics_, sizeof stats);
  fprintf(out_,
          "ktspeer: statistics unchangedFiles %" PRIu64 " removedFiles %" PRIu64
          " processedFiles %" PRIu64 " multiPathFiles %" PRIu64 " processedBytes %" PRIu64
          " skippedBytes %" PRIu64 " failedFiles %" PRIu64 " newFiles %" PRIu64
          " smallFiles %" PRIu64 " mediumFiles %" PRIu64 " largeFiles %" PRIu64
          " fileIndexSize %" PRIu64 "\n",
          stats.unchangedFiles, stats.removedFiles, stats.processedFiles, stats.multiPathFiles,
          stats.processedBytes, stats.skippedBytes, stats.failedFiles, stats.newFiles,
          stats.smallFiles, stats.mediumFiles, stats.largeFiles, stats.fileIndexSize);
  return true;
}
