// The object road of the backup server as raw data commands (service
// 0x35060606): the object at PATH is created and selected in the job's
// view, the task goes through its phases, and between them the object is
// opened, its pieces pulled (backup) or pushed (restore), and closed. Each
// pulled piece is printed, and the content-hash pieces of a reply are
// answered in one SEND_PIECES.
// GET_PIECES and the commit each go on a connection of their own in the
// session of the task's connection, as the backup server sends them.
#include "peer/peer_vam.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <utility>

#include "dtb/client/object_calls.h"
#include "dtb/client/selection_calls.h"
#include "ods++/client/vam_commands.h"
#include "ods++/server/vam/header/piece/piece_format.h"
#include "ods++/server/vam/header/piece/piece_text.h"
#include "ods/client/ods_commands.h"
#include "peer/peer_client.h"
#include "peer/peer_scan.h"
#include "peer/peer_task.h"
#include "sup++/codec/y_md5.h"
#include "sup++/codec/y_sha1.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_guid.h"
#include "sup++/net/y_connection.h"
#include "sup/net/connection_buffer.h"
#include "sup/net/session_request.h"
#include "sup/trace/error_message.h"

namespace {

enum : uint32_t {
  kBackupSucceeded = 0x100,
  kRestoreSucceeded = 0x400,
  kPiecesSeconds = 120,          // how long GET_PIECES may go on without its end
  kObjectXmlGroup = 0xFFFFFFFF,  // the plain group: the object XML stream
};

const char kObjectName[] = "ktspeer";
const char kOptions[] = "<Options/>";

// The reply is held as a copy of the whole packet, header included, so the offsets given to At
// count from the header's first byte and the first data byte is at 48.
struct Reply {
  uint32_t status = 0;
  std::vector<uint8_t> packet;
  // A value that does not lie wholly inside the packet reads as zero, so a short reply is not an
  // error here. In a reply of 60 bytes the GUID at 56 would end at 72, so Backup sees a null GUID
  // and takes the path with a first commit.
  template <typename V>
  V At(size_t offset) const {
    V value{};
    if (offset + sizeof value <= packet.size()) memcpy(&value, &packet[offset], sizeof value);
    return value;
  }
};

// One data command; data is the request from offset 48 on.
Reply Command(uint64_t conn, uint32_t id, const std::vector<uint8_t>& data, bool print = true) {
  Reply reply;
  _tagSYSCMD_HDR* packet = nullptr;
  const uint32_t length = static_cast<uint32_t>(sizeof(_tagSYSCMD_HDR) + data.size());
  reply.status = SvcAllocateCommand(conn, VAM_SERVICE_ID, id, length, &packet);
  if (reply.status == 0) {
    // packet + 1 is the first byte behind the header, so data must not contain the header again;
    // Data() cuts it off the records for this reason.
    if (!data.empty()) memcpy(reinterpret_cast<uint8_t*>(packet + 1), data.data(), data.size());
    reply.status = SvcSubmitRequest(conn, &packet);
    // The submit takes the pointer's address, so the packet is looked at afresh afterwards and may
    // be null. A reply is kept whatever the status, and it is copied before the release below so
    // that Reply holds no pointer into the connection.
    if (packet) {
      const uint8_t* bytes = reinterpret_cast<const uint8_t*>(packet);
      reply.packet.assign(bytes, bytes + packet->commandLength);
    }
    SvcReleaseCommand(conn);
  }
  if (print) {
    printf("ktspeer: vam command %u: status %u (%s), reply %zu bytes\n", id, reply.status,
           SvcGetErrorMessage(reply.status), reply.packet.size());
    fflush(stdout);
  }
  return reply;
}

// Turns a request record into the data Command() expects by leaving out the command header the
// record starts with. The length counts from the start of the record, so it must be at least the
// header's size and at most sizeof(T).
template <typename T>
std::vector<uint8_t> Data(const T& record, size_t length = sizeof(T)) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&record);
  return std::vector<uint8_t>(bytes + sizeof(_tagSYSCMD_HDR), bytes + length);
}

// The terminating zero goes along with the text, hence the + 1.
void PutText(std::vector<uint8_t>* data, const char* text) {
  data->insert(data->end(), text, text + strlen(text) + 1);
}

// PATH's objects in the catalog below the agent's host, the last selected
// in the job's view.
uint32_t SelectPath(const PeerTask& task, const std::vector<PeerScanEntry>& components) {
  _tagGuid id = {};
  uint32_t status = PeerScanAddToCatalog(task.connection, task.opened, components, &id);
  if (status == 0) status = EntSelectObject(task.opened, &id);
  printf("ktspeer: selecting the object in the job's view: status %u (%s)\n", status,
         SvcGetErrorMessage(status));
  fflush(stdout);
  return status;
}

// The eight bytes of the object handle are the whole request of GET_PIECES and the first bytes of
// SEND_PIECES, where the pieces follow them.
std::vector<uint8_t> HandleData(uint64_t handle) {
  std::vector<uint8_t> data(sizeof handle);
  memcpy(data.data(), &handle, sizeof handle);
  return data;
}

// Reads a reply's pieces and answers its content-hash pieces in one
// SEND_PIECES.
bool ReadPieces(uint64_t conn, uint64_t handle, const Reply& reply, bool skip,
                PeerStreamHashes* hashes, uint32_t* nextDatabaseId) {
  // The handle goes in first, and PeerVamReadPieces appends behind it. When the size is still that
  // of the handle afterwards, no piece wanted an answer and no SEND_PIECES is sent. A reply that
  // is cut off sends nothing, even if earlier pieces in it had already been answered into the
  // buffer.
  std::vector<uint8_t> answers = HandleData(handle);
  if (!PeerVamReadPieces(reply.packet, skip, true, &answers, hashes, nextDatabaseId)) {
    printf("ktspeer: a piece of the reply does not lie inside it\n");
    return false;
  }
  if (answers.size() == sizeof handle) return true;
  return Command(conn, VAMCMD_SEND_PIECES, answers).status == 0;
}

// Opens for backup, pulls the pieces until 5118, commits and closes.
bool Backup(const PeerTask& task, const uint8_t* path, bool skip, const std::string& xmlFile) {
  _tagSVC_VAM_BACKUP_OBJECT_OPEN open{};
  open.request.taskHandle = task.task;
  memcpy(open.request.name, kObjectName, sizeof kObjectName);
  // Copies the record's full path field, not just up to a terminator, so the caller's buffer must
  // be at least that large; Run passes one of DTB_PATH_BUFFER_SIZE + 1 bytes.
  memcpy(open.request.path, path, sizeof open.request.path);
  // The record is cut one byte short of its LENGTH constant, and the options text with its
  // terminator is put there, which makes the request as long as the text needs.
  std::vector<uint8_t> data = Data(open, VAM_BACKUP_OBJECT_OPEN_LENGTH - 1);
  PutText(&data, kOptions);
  const Reply opened = Command(task.connection, VAMCMD_BACKUP_OBJECT_OPEN, data);
  if (opened.status != 0) return false;
  const uint64_t handle = opened.At<uint64_t>(48);
  // Without an index the agent waits for a first commit, under an id of
  // the server's choosing.
  const _tagGuid agreed = opened.At<_tagGuid>(56);
  // One id serves the whole backup: the first commit if there is one, the commit after the pieces
  // and the close all carry it.
  const _tagGuid commit = TQ::YGuid(agreed).IsNull() ? _tagGuid(TQ::YGuid(1, 0, 0, 0)) : agreed;
  bool good = true;
  try {
    // Both connections belong to this block, so they are destroyed before the object is closed
    // below, also when allocating the second one throws.
    TQ::YConnection gets, commits;
    gets.Allocate(task.connection, TQ::YString("Vam pieces get i/o"), 0);
    commits.Allocate(task.connection, TQ::YString("Vam pieces commit i/o"), 0);
    _tagSVC_VAM_BACKUP_COMMIT request{};
    request.request.objectHandle = handle;
    request.request.commitId = commit;
    request.request.sequenceId = 1;
    if (TQ::YGuid(agreed).IsNull())
      good = Command(commits.GetHandle(), VAMCMD_BACKUP_COMMIT, Data(request)).status == 0;
    // The limit is tested only between requests, so a call that blocks can run past the 120
    // seconds. The steady clock keeps a change of the system time from moving the limit.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kPiecesSeconds);
    Reply pieces;
    uint64_t count = 0;
    bool read = true;
    PeerStreamHashes hashes;
    uint32_t nextDatabaseId = 1;
    do {
      // Only the first request prints its line, as there may be very many; the summary after the
      // loop gives the count and the last status.
      pieces = Command(gets.GetHandle(), VAMCMD_GET_PIECES, HandleData(handle), count == 0);
      ++count;
      if (pieces.status == 0)
        read = ReadPieces(gets.GetHandle(), handle, pieces, skip, &hashes, &nextDatabaseId);
    } while (read && pieces.status == 0 && std::chrono::steady_clock::now() < until);
    printf("ktspeer: vam command %u: %llu requests, the last: status %u (%s), reply %zu bytes\n",
           VAMCMD_GET_PIECES, static_cast<unsigned long long>(count), pieces.status,
           SvcGetErrorMessage(pieces.status), pieces.packet.size());
    // The loop can also stop at the time limit with status 0, at another error or at a broken
    // reply. Only the no-more-pieces status together with matching hashes counts as a complete
    // pull.
    good = good && read && pieces.status == VAM_STATUS_NO_MORE_PIECES && hashes.AllMatch();
    // The command stands before good in the condition so that the short circuit cannot leave it
    // out; the close at the end is written the same way.
    good = Command(commits.GetHandle(), VAMCMD_BACKUP_COMMIT, Data(request)).status == 0 && good;
    if (!xmlFile.empty()) {
      std::ofstream out(xmlFile, std::ios::binary | std::ios::trunc);
      out << hashes.ObjectXml();
      good = good && static_cast<bool>(out);
    }
  } catch (const TQ::YError& error) {
    printf("ktspeer: opening the piece connections failed: status %u\n", error.GetCcode());
    // The error ends here instead of leaving the function, because the object is open on the agent
    // by now and the close below still has to be sent.
    good = false;
  }
  _tagSVC_VAM_BACKUP_OBJECT_CLOSE close{};
  close.request.closeCode = kBackupSucceeded;
  close.request.objectHandle = handle;
  close.request.commitId = commit;
  return Command(task.connection, VAMCMD_BACKUP_OBJECT_CLOSE, Data(close)).status == 0 && good;
}

// Opens for restore, sends the finalize piece and closes.
bool Restore(const PeerTask& task, const uint8_t* path) {
  _tagSVC_VAM_RESTORE_OBJECT_OPEN open{};
  open.request.taskHandle = task.task;
  memcpy(open.request.name, kObjectName, sizeof kObjectName);
  memcpy(open.request.path, path, sizeof open.request.path);
  std::vector<uint8_t> data = Data(open, VAM_RESTORE_OBJECT_OPEN_LENGTH - 1);
  PutText(&data, kOptions);
  const Reply opened = Command(task.connection, VAMCMD_RESTORE_OBJECT_OPEN, data);
  if (opened.status != 0) return false;
  const uint64_t handle = opened.At<uint64_t>(48);
  // This piece is a bare header, so its size word is the header's own size. It travels behind the
  // handle in a normal SEND_PIECES.
  _tagVAM_PIECE_HDR finalize{};
  finalize.magic = VAM_PIECE_MAGIC;
  finalize.type = VAM_PIECE_TYPE_FINALIZE;
  finalize.size = sizeof finalize;
  finalize.association = VAM_PIECE_NO_ASSOCIATION;
  std::vector<uint8_t> pieces = HandleData(handle);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&finalize);
  pieces.insert(pieces.end(), bytes, bytes + sizeof finalize);
  // The result is kept rather than returned at once, so that the restore object is closed even
  // when the piece was refused.
  const bool sent = Command(task.connection, VAMCMD_SEND_PIECES, pieces).status == 0;
  _tagSVC_VAM_RESTORE_OBJECT_CLOSE close{};
  close.request.closeCode = kRestoreSucceeded;
  close.request.objectHandle = handle;
  const Reply closed = Command(task.connection, VAMCMD_RESTORE_OBJECT_CLOSE, Data(close));
  // The result word is only printed; the exit code depends on the statuses of the commands.
  if (closed.status == 0) printf("ktspeer: restore result %u\n", closed.At<uint32_t>(48));
  return closed.status == 0 && sent;
}

int Run(const PeerCatalog& catalog, const std::string& text, bool restore, bool skip,
        const std::string& xmlFile) {
  PeerTask task;
  if (PeerTaskAllocate(catalog, "ktspeer vam ", &task) != 0) return 1;
  alignas(8) uint8_t path[DTB_PATH_BUFFER_SIZE + 1] = {};
  std::vector<PeerScanEntry> components;
  std::string node;
  // Each step needs the one before it: the path must be resolved to its components before they can
  // be added to the catalog and selected, and the selection must stand before the first phase.
  bool good = PeerScanResolve(task.connection, text, path, &components, &node) == 0 &&
              SelectPath(task, components) == 0;
  const uint32_t first = restore ? ODS_PHASE_RESTORE_SELECTION : ODS_PHASE_BACKUP_INITIALIZE;
  const uint32_t begin = restore ? ODS_PHASE_RESTORE_BEGIN : ODS_PHASE_BACKUP_BEGIN;
  const uint32_t end = restore ? ODS_PHASE_RESTORE_END : ODS_PHASE_BACKUP_END;
  good = good && PeerTaskPhase(task, first) == 0 && PeerTaskPhase(task, begin) == 0;
  if (good) good = restore ? Restore(task, path) : Backup(task, path, skip, xmlFile);
  // From a successful allocation on, the end phase and the release run whatever failed in between,
  // so they stay outside the chain of good. Either of them failing still turns the exit code into
  // 1.
  if (PeerTaskPhase(task, end) != 0) good = false;
  if (PeerTaskRelease(&task) != 0) good = false;
  return good ? 0 : 1;
}

}  // namespace

int PeerVamCommand(const std::vector<std::string>& words) {
  // The word count decides which option can apply, and only one is accepted. With "vam" as word 0,
  // three words are a plain backup, four add --restore or --skip, and five must be --save with its
  // file. "--save" without a file has four words and so ends in the usage text with exit code 2.
  const bool restore = words.size() == 4 && words[3] == "--restore";
  const bool skip = words.size() == 4 && words[3] == "--skip";
  const bool save = words.size() == 5 && words[3] == "--save";
  if (words.size() < 3 || words.size() > 5 || (words.size() == 4 && !restore && !skip) ||
      (words.size() == 5 && !save)) {
    fprintf(stderr,
            "usage: ktspeer vam HOST[:PORT] PATH [--restore | --skip | --save FILE] "
            "[-section.key=value ...]\n");
    return 2;
  }
  PeerCatalog catalog;
  if (PeerTaskLogin(words[1], &catalog) != 0) return 1;
  // The code is held until the catalog is closed; Run has released its task by then, while the
  // session was still open.
  const int code = Run(catalog, words[2], restore, skip, save ? words[4] : std::string());
  PeerCatalogClose(&catalog);
  return code;
}

// Streams may be interleaved in the replies, so each pair of group and sub-group has running
// digests of its own. allMatch starts true and can only turn false, so one differing stream
// decides the whole backup.
struct PeerStreamHashes::State {
  std::map<std::pair<uint32_t, uint32_t>, std::pair<TQ::YMd5, TQ::YSha1>> streams;
  std::string objectXml;
  bool allMatch = true;
};

PeerStreamHashes::PeerStreamHashes() : state_(new State) {}

// The state has this one owner; the class cannot be copied, so it is deleted once.
PeerStreamHashes::~PeerStreamHashes() { delete state_; }

void PeerStreamHashes::Data(uint32_t group, uint32_t subGroup, const uint8_t* data, size_t length) {
  // The first bytes of a stream create its digests, so no begin is needed. No offset is passed, so
  // the bytes must be given in stream order or the hash will differ.
  auto& digests = state_->streams[{group, subGroup}];
  digests.first.Update(data, static_cast<uint32_t>(length));
  digests.second.Update(data, static_cast<uint32_t>(length));
  // Only this group's bytes are kept in memory, for ObjectXml(); other streams are hashed and
  // dropped.
  if (group == kObjectXmlGroup)
    state_->objectXml.append(reinterpret_cast<const char*>(data), length);
}

const std::string& PeerStreamHashes::ObjectXml() const { return state_->objectXml; }

bool PeerStreamHashes::End(uint32_t group, uint32_t subGroup, const std::string& text) {
  // A stream without data pieces hashes no bytes.
  auto& digests = state_->streams[{group, subGroup}];
  const std::string hex =
      std::string(digests.first.Finalize().c_str()) + digests.second.Finalize().c_str();
  // The digests are finalized and cannot go on, so the entry is removed. A later stream with the
  // same two ids starts from fresh ones.
  state_->streams.erase({group, subGroup});
  const bool same = hex == text;
  if (same)
    printf("ktspeer: stream hash of group %u sub-group %u matches\n", group, subGroup);
  else
    printf("ktspeer: stream hash of group %u sub-group %u differs: %s, the piece says %s\n", group,
           subGroup, hex.c_str(), text.c_str());
  state_->allMatch = state_->allMatch && same;
  return same;
}

bool PeerStreamHashes::AllMatch() const { return state_->allMatch; }

bool PeerVamReadPieces(const std::vector<uint8_t>& reply, bool skip, bool print,
                       std::vector<uint8_t>* answers, PeerStreamHashes* hashes,
                       uint32_t* nextDatabaseId) {
  // The piece stream's offsets, read here on their own rather than through
  // the agent's records, so that a layout error of either side shows.
  enum : uint32_t {
    // Offsets count from the start of a piece. Hash and data pieces share a layout: 76 bytes of
    // header, a 4-byte data size at 76 and 74 bytes of hash text at 80, so 154 bytes before any
    // data.
    kType = 4,
    kSize = 8,
    kSkippedLength = 56,
    kSkip = 72,
    kHeader = 76,
    kDataSize = 76,
    kHashPiece = 154,
    kGroup = 16,
    kSubGroup = 24,
    kFlags = 20,
    kDatabaseId = 28,
    kNewFile = 0x20,
    kDatabaseIdFlag = 0x40,
    kDataBegin = 0,
    kDataEnd = 1,
    kDataHash = 2,
    kDataData = 3,
    kHashText = 74,
  };
  const auto u32 = [](const uint8_t* at) {
    uint32_t value;
    // Copied because a piece starts wherever the one before it ended, which need not be a multiple
    // of four.
    memcpy(&value, at, sizeof value);
    return value;
  };
  const size_t length = reply.size();
  for (size_t at = sizeof(_tagSYSCMD_HDR); at < length;) {
    if (length - at < kHeader) return false;
    const uint8_t* piece = &reply[at];
    const uint32_t size = u32(piece + kSize);
    // A size below the header's would include 0, which would keep the loop at the same piece
    // forever. The upper limit is what remains: in a reply of 300 bytes whose first piece of 154
    // starts at 48, the next starts at 202 and may have at most 98.
    if (size < kHeader || size > length - at) return false;
    if (print) {
      _tagVAM_PIECE_HDR header;
      memcpy(&header, piece, kHeader);
      printf("ktspeer: piece %s\n", PieceHeaderToString(&header).c_str());
      fflush(stdout);
    }
    const uint32_t type = u32(piece + kType);
    // The size is compared with 154 first because the subtraction after it is unsigned and would
    // wrap for a shorter piece. A data piece that fails the test is left out of the hash without
    // ending the read.
    if (hashes && type == kDataData && size >= kHashPiece &&
        u32(piece + kDataSize) <= size - kHashPiece)
      hashes->Data(u32(piece + kGroup), u32(piece + kSubGroup), piece + kHashPiece,
                   u32(piece + kDataSize));
    if (hashes && type == kDataEnd && size >= kHeader + kHashText) {
      const char* text = reinterpret_cast<const char*>(piece + kHeader);
      // The text may fill its field without a terminator, so its length is bounded. End's result
      // is not needed here, since AllMatch() remembers a difference.
      hashes->End(u32(piece + kGroup), u32(piece + kSubGroup),
                  std::string(text, strnlen(text, kHashText)));
    }
    if (type == kDataBegin && (u32(piece + kFlags) & kNewFile) && nextDatabaseId) {
      // A new file's group gets its database id with the answers.
      std::vector<uint8_t> answer(piece, piece + kHeader);
      // The answer is the header alone, so the size word copied from a longer begin piece has to
      // be replaced by 76. The other fields stay, which tells the agent whose id this is; flags of
      // 0x20 go back as 0x60.
      const uint32_t answerSize = kHeader;
      const uint32_t flags = u32(piece + kFlags) | kDatabaseIdFlag;
      const uint32_t id = (*nextDatabaseId)++;
      memcpy(&answer[kSize], &answerSize, sizeof answerSize);
      memcpy(&answer[kFlags], &flags, sizeof flags);
      memcpy(&answer[kDatabaseId], &id, sizeof id);
      answers->insert(answers->end(), answer.begin(), answer.end());
    }
    if (type == kDataHash && size >= kHashPiece) {
      // The answer repeats the piece up to the end of its hash text. Both skip fields are written
      // in either case: 1 and the data size to decline the data, 0 and 0 to ask for it.
      std::vector<uint8_t> answer(piece, piece + kHashPiece);
      const uint32_t answerSize = kHashPiece;
      const uint32_t skipWord = skip ? 1 : 0;
      const uint64_t skipped = skip ? u32(piece + kDataSize) : 0;
      memcpy(&answer[kSize], &answerSize, sizeof answerSize);
      memcpy(&answer[kSkip], &skipWord, sizeof skipWord);
      memcpy(&answer[kSkippedLength], &skipped, sizeof skipped);
      answers->insert(answers->end(), answer.begin(), answer.end());
    }
    at += size;
  }
  return true;
}
