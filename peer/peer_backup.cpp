// The backup server's road for one drive or folder, or for the objects of
// a scan path: catalog, job, task phases and the backup transfer object of
// each object, with the peer's store behind it.
#include "peer/peer_backup.h"

#include <atomic>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "dtb++/client/y_ent_backup_job.h"
#include "dtb++/client/y_ent_context.h"
#include "ods++/client/vam_commands.h"
#include "ods++/client/y_ent_ods_vam_backup_object.h"
#include "peer/peer_backup_pieces.h"
#include "peer/peer_catalog.h"
#include "peer/peer_client.h"
#include "peer/peer_group_backup.h"
#include "peer/peer_object_paths.h"
#include "peer/peer_scan.h"
#include "peer/peer_store.h"
#include "peer/peer_task.h"
#include "sup++/core/y_error.h"
#include "sup++/util/util_guid.h"
#include "sup/config/profile_api.h"
#include "sup/trace/error_message.h"

namespace {

enum : uint32_t {
  kBackupSucceeded = 0x100,
  kBackupFailed = 0,
  kCommitEvery = 1024,  // pieces between the checks whether a commit is due
  kIncrementalJob = 0x400,
  kDifferentialJob = 0x800,
};

const char kContainer[] = "File Systems";
const char kObjectName[] = "ktspeer";
const char kDefaultStore[] = "ktspeer-store";

// The status the sender's requests fail with once the getter has had the
// end of the pieces (0: none); set by "-peer.failReturnAfterEnd=STATUS",
// so that a test sees how a failure after the end reaches the peer.
std::atomic<uint32_t> g_returnFault{0};

uint32_t ReturnFault(uint32_t command, bool afterEnd) {
  return command == VAMCMD_SEND_PIECES && afterEnd ? g_returnFault.load() : 0;
}

// The transfer object with the few protected parts the peer needs.
class PeerBackupObject : public ODS::YEntOdsVamBackupObject {
 public:
  // The raw file gets each pieces batch as the agent sent it.
  explicit PeerBackupObject(FILE* raw) : raw_(raw) {}

  bool GetNextPiece() override {
    if (m_currentPiece && m_currentPiece->type == VAM_PIECE_TYPE_DATA_END &&
        m_currentPiece->dataType == VAM_DATA_TYPE_OBJECT)
      pastObjectEnd_ = true;
    return YEntOdsVamBackupObject::GetNextPiece();
  }

  // The store's last sequence id: the close reports at least that.
  void ContinueAfter(uint64_t sequenceId) { m_highestSequenceId = sequenceId; }
  uint64_t HighestSequenceId() const { return m_highestSequenceId; }
  _tagVAM_PIECE_HDR* Piece() const { return m_currentPiece; }
  bool RawFailed() const { return rawFailed_; }

 protected:
  bool GetNextPieces() override {
    // With the fault set, each batch from the end of the object's XML (the
    // last stream) on goes back only once the getter has the next batch
    // or the end: what the agent still sends then (removed files, the
    // final statistics) needs no answer, and the fault meets the last
    // return for certain.
    if (g_returnFault.load() != 0 && pastObjectEnd_) {
      try {
        m_getQueue.GetUsedEntryRef();
      } catch (const TQ::YError&) {
        // The end, or the failure the base reports next.
      }
    }
    if (!YEntOdsVamBackupObject::GetNextPieces()) return false;
    const uint32_t size = m_currentEntry->Size(true);
    if (raw_ && size != 0 && fwrite(m_currentEntry->GetVoidPtr(), 1, size, raw_) != size)
      rawFailed_ = true;
    return true;
  }

 private:
  FILE* raw_;
  bool rawFailed_ = false;
  bool pastObjectEnd_ = false;
};

// The job with its task released on the service when it stops.
class PeerBackupJob : public DTB::YEntBackupJob {
 public:
  explicit PeerBackupJob(const DTB::YEntContext& context) : YEntBackupJob(context) {}

 protected:
  void ReleaseOdsTasks() override {
    for (const DTB::YEntPath& path : m_selections) {
      try {
        GetHostTask(GetHostObjectId(path))->Release();
      } catch (const TQ::YError&) {
        // Not allocated: nothing to release.
      }
    }
    YEntBackupJob::ReleaseOdsTasks();
  }
};

int Failed(const std::string& what, uint32_t status) {
  printf("ktspeer: %s failed: status %u (%s)\n", what.c_str(), status, SvcGetErrorMessage(status));
  fflush(stdout);
  return 1;
}

// PATH as names below the host: "C:\data" is "File Systems/C:/data".
std::string ScanPath(const std::string& path) {
  std::string names = std::string(kContainer) + "/" + path;
  for (char& c : names)
    if (c == '\\') c = '/';
  while (names.back() == '/') names.pop_back();
  return names;
}

std::string DisplayPath(const std::string& node, const std::string& scanPath) {
  std::string display = "%Network%\\" + node + "\\" + scanPath;
  for (char& c : display)
    if (c == '/') c = '\\';
  return display;
}

// Where --write-files puts each data piece: DIR\<its hash text>, DIR in
// its Windows form on the host's drive Z:.
struct PieceWrites {
  std::string folder;  // empty: no writes
  ODS::YEntOdsVamBackupObject::WRITE_MODE mode = ODS::YEntOdsVamBackupObject::WRITE_MODE_BUFFERED;
  uint64_t count = 0;
};

std::string WindowsFolder(const std::string& hostFolder) {
  std::string path = "Z:" + std::filesystem::absolute(hostFolder).lexically_normal().string();
  for (char& c : path)
    if (c == '/') c = '\\';
  while (path.back() == '\\') path.pop_back();
  return path;
}

// The hash text names the file, so it must be one: hex digits only, never
// a path the agent chose.
bool HashNamesAFile(const std::string& hash) {
  if (hash.empty()) return false;
  for (char c : hash)
    if (!isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// Queues the current data piece's data for its file; false for a hash
// text that cannot name one.
bool WritePiece(PeerBackupObject& object, PieceWrites& writes) {
  if (object.GetDataData_Size() == 0) return true;
  const std::string hash = object.GetDataData_Hash().c_str();
  if (!HashNamesAFile(hash)) {
    printf("ktspeer: a data piece's hash \"%s\" names no file\n", hash.c_str());
    return false;
  }
  object.WritePieceData(TQ::YString((writes.folder + "\\" + hash).c_str()), writes.mode);
  ++writes.count;
  return true;
}

// The pieces until the end of the object's stream; false on a fault.
bool PullPieces(PeerBackupObject& object, PeerBackupPieces& pieces, PieceWrites& writes) {
  uint64_t count = 0;
  while (object.GetNextPiece()) {
    _tagVAM_PIECE_HDR* piece = object.Piece();
    PeerBackupPieces::Answer answer;
    if (!pieces.Take(reinterpret_cast<const uint8_t*>(piece), piece->size, &answer)) return false;
    if (!writes.folder.empty() && piece->type == VAM_PIECE_TYPE_DATA_DATA &&
        !WritePiece(object, writes))
      return false;
    if (answer.skip) object.SkipData();
    if (answer.databaseId != 0) object.SetPieceDatabaseId(answer.databaseId);
    if (++count % kCommitEvery == 0) object.Commit();
  }
  return true;
}

struct Options {
  std::string target, path, store = kDefaultStore, raw, writeFiles, xml;
  uint32_t writeMode = 0;
  bool objectPath = false;  // path is an object's scan path
  uint32_t jobMode = 0;     // 0 full, else kIncrementalJob or kDifferentialJob
  bool copy = false;        // --copy: only a streamed object takes it
};

// One object of the job: its names and its index in the store.
struct ObjectRun {
  std::string scanPath, display, name;
  PeerStoreObject index;
  std::string lastObjectXml;  // the object's XML stream of its last run
};

// --xml DIR: the object XML the object sent, as received, in DIR/KEY.xml;
// nothing for an object that sent none.
bool WriteObjectXml(const std::string& folder, const PeerStore& store, const ObjectRun& run) {
  std::string text, missing;
  if (!store.ReadObjectXml(run.index, &text, &missing)) {
    printf("ktspeer: the store has no content %s: no object XML for %s\n", missing.c_str(),
           run.name.c_str());
    return false;
  }
  if (text.empty()) return true;
  std::error_code made;
  std::filesystem::create_directories(folder, made);
  const std::string path = folder + "/" + PeerStoreObjectKey(run.name) + ".xml";
  std::unique_ptr<FILE, int (*)(FILE*)> file(fopen(path.c_str(), "wb"), fclose);
  const bool written = file && fwrite(text.data(), 1, text.size(), file.get()) == text.size() &&
                       fflush(file.get()) == 0;
  if (!written) {
    Failed("writing " + path, 19);
    return false;
  }
  printf("ktspeer: wrote the object XML of %s to %s\n", run.name.c_str(), path.c_str());
  return true;
}

// The transfer of one selected object into the store; false when it
// failed (the store then keeps the object's index as it was).
bool BackupObject(PeerBackupJob& job, const Options& options, PeerStore& store, ObjectRun& run) {
  std::unique_ptr<FILE, int (*)(FILE*)> raw(nullptr, fclose);
  if (!options.raw.empty()) {
    std::error_code made;
    std::filesystem::create_directories(options.raw, made);
    raw.reset(fopen((options.raw + "/" + PeerStoreObjectKey(run.name)).c_str(), "wb"));
    if (!raw) {
      Failed("opening the raw file in " + options.raw, 19);
      return false;
    }
  }
  PeerStoreObject& index = run.index;
  std::string error;
  const DTB::YEntPath path(job.GetDtbView(), TQ::YString(run.display.c_str()), true);
  PeerBackupObject object(raw.get());
  PeerBackupPieces pieces(store, &index, stdout);
  const TQ::YGuid stored = index.commitId.empty()
                               ? TQ::YGuid()
                               : TQ::YGuid(TQ::YUtil::StringToGuid(index.commitId.c_str()));
  const TQ::YGuid agreed = object.Open(&job, path, stored, TQ::YString(kObjectName),
                                       ODS::YEntOdsVamObject::OptionsXml_Initialize());
  const bool continued = !stored.IsNull() && agreed == stored;
  if (continued) {
    object.ContinueAfter(index.lastSequenceId);
    printf("ktspeer: the agent continues commit %s after sequence id %" PRIu64 "\n",
           index.commitId.c_str(), index.lastSequenceId);
  } else {
    // A new chain: the agent waits for this first commit. It sends every
    // file it has and reports none removed, so the stored list starts
    // anew: a file the old list kept would stay for ever.
    printf("ktspeer: the agent holds no index the store knows; a full backup\n");
    index.files.clear();
    object.Commit();
  }
  fflush(stdout);
  bool good = false;
  PieceWrites writes;
  if (!options.writeFiles.empty()) {
    std::error_code made;
    std::filesystem::create_directories(options.writeFiles, made);
    writes.folder = WindowsFolder(options.writeFiles);
    writes.mode = static_cast<ODS::YEntOdsVamBackupObject::WRITE_MODE>(options.writeMode);
  }
  try {
    good = PullPieces(object, pieces, writes) && pieces.Finish();
    // Every file is on disk before the close reports the backup.
    object.FlushPieceDataQueue();
    if (!writes.folder.empty())
      printf("ktspeer: wrote %" PRIu64 " data pieces to %s in mode %u\n", writes.count,
             options.writeFiles.c_str(), options.writeMode);
  } catch (const TQ::YError& e) {
    printf("ktspeer: pulling the pieces failed: status %u (%s)\n", e.GetCcode(),
           e.GetSummary().c_str());
  }
  if (raw && (object.RawFailed() || fflush(raw.get()) != 0)) {
    printf("ktspeer: writing the raw pieces failed\n");
    good = false;
  }
  const TQ::YGuid closed = object.Close(good ? kBackupSucceeded : kBackupFailed);
  printf("ktspeer: closed with commit %s at sequence id %" PRIu64 "\n",
         TQ::YUtil::GuidToString(closed).c_str(), object.HighestSequenceId());
  if (!good) return false;
  index.commitId = TQ::YUtil::GuidToString(closed).c_str();
  index.lastSequenceId = object.HighestSequenceId();
  if (!store.Save(index, &error)) {
    printf("ktspeer: %s\n", error.c_str());
    return false;
  }
  printf("ktspeer: the store holds %zu files of %s\n", index.files.size(), run.name.c_str());
  return options.xml.empty() || WriteObjectXml(options.xml, store, run);
}

int Backup(const Options& options) {
  uint32_t fault = 0;
  SvcGetProfileDword(0, "peer", "failReturnAfterEnd", 0, &fault);
  g_returnFault = fault;
  ODS::YEntOdsVamBackupObject::SetSendFault(fault != 0 ? &ReturnFault : nullptr);
  return PeerTaskSession(
      options.target, "the backup of " + options.path,
      [&](const PeerCatalog& catalog, const DTB::YEntContext& context) {
        int code = 1;
        const uint64_t conn = context.GetConnection().GetHandle();
        // A drive or folder is one object; an object's scan path brings the
        // containers on it and, for a container, everything below.
        std::vector<std::string> scanPaths{ScanPath(options.path)};
        size_t named = 0;
        if (options.objectPath && PeerObjectPaths(conn, options.path, &scanPaths, 0, &named) != 0)
          return 1;
        PeerStore store(options.store);
        std::vector<ObjectRun> runs;
        for (const std::string& scanPath : scanPaths) {
          // The object and its parents, as the scan names them, into the
          // catalog, so that the job can select it.
          alignas(8) uint8_t buffer[DTB_PATH_BUFFER_SIZE + 1] = {};
          std::vector<PeerScanEntry> components;
          std::string node;
          if (PeerScanResolve(conn, scanPath, buffer, &components, &node) != 0) return 1;
          _tagGuid id = {};
          const uint32_t status = PeerScanAddToCatalog(conn, catalog.view, components, &id);
          if (status != 0) return Failed("adding " + scanPath + " to the catalog", status);
          ObjectRun run;
          run.scanPath = scanPath;
          run.display = DisplayPath(node, scanPath);
          run.name = PeerStoreObjectName(node, options.objectPath ? scanPath : options.path);
          std::string error;
          if (!store.Load(run.name, &run.index, &error)) {
            printf("ktspeer: the store's index of %s: %s\n", run.name.c_str(), error.c_str());
            return 1;
          }
          // An object's scan path, so that a restore can catalog what the
          // agent no longer lists; a drive's is left out as before.
          if (options.objectPath) {
            run.index.components.clear();
            for (const PeerScanEntry& entry : components)
              run.index.components.push_back({entry.classId, entry.subClassId, entry.name});
          }
          std::string missing;
          if (options.jobMode != 0 && !store.ReadObjectXml(run.index, &run.lastObjectXml, &missing))
            printf("ktspeer: the store has no content %s: no object XML for %s\n", missing.c_str(),
                   run.name.c_str());
          runs.push_back(run);
        }
        {
          PeerBackupJob job(context);
          // The named object alone is selected, as the backup server selects
          // it: the containers above it count as selected below, and a
          // container's selection covers what it holds.
          job.SelectObject(TQ::YString(runs[named].display.c_str()));
          if (options.jobMode != 0) job.SetJobMode(options.jobMode);
          job.InitializeHostTasks();
          // Before the job begins: an object's begin may read the last run's
          // XML (a differential's previous stamps).
          for (const ObjectRun& run : runs) {
            if (run.lastObjectXml.empty()) continue;
            job.SetObjectXml(
                DTB::YEntPath(job.GetDtbView(), TQ::YString(run.display.c_str()), true),
                TQ::YString(run.lastObjectXml.c_str()));
            printf("ktspeer: gave %s the object XML of its last run\n", run.display.c_str());
          }
          job.StartHostTasks();
          printf("ktspeer: backup job selects %s\n", runs[named].display.c_str());
          for (const ObjectRun& run : runs)
            printf("ktspeer: backup job backs up %s\n", run.display.c_str());
          bool good = true;
          for (ObjectRun& run : runs) good = BackupObject(job, options, store, run) && good;
          job.StopHostTasks();
          code = good ? 0 : 1;
        }
        printf("ktspeer: the session was repaired %u times\n",
               context.GetConnection().GetSessionRepairCount());
        return code;
      });
}

}  // namespace

int PeerBackupCommand(const std::vector<std::string>& words) {
  Options options;
  bool good = words.size() >= 3;
  for (size_t i = 1; good && i < words.size(); ++i) {
    if (words[i] == "--copy") {
      good = !options.copy;
      options.copy = true;
    } else if (words[i] == "--incremental" || words[i] == "--differential") {
      const uint32_t mode = words[i] == "--incremental" ? kIncrementalJob : kDifferentialJob;
      good = options.jobMode == 0 || options.jobMode == mode;
      options.jobMode = mode;
    } else if (words[i] == "--store" || words[i] == "--raw" || words[i] == "--write-files" ||
               words[i] == "--xml") {
      good = i + 1 < words.size();
      std::string& value = words[i] == "--store" ? options.store
                           : words[i] == "--raw" ? options.raw
                           : words[i] == "--xml" ? options.xml
                                                 : options.writeFiles;
      if (good) value = words[++i];
      good = good && !value.empty();
    } else if (words[i] == "--write-mode") {
      // The four modes the transfer object writes in.
      good = i + 1 < words.size() && words[i + 1].size() == 1 && words[i + 1][0] >= '0' &&
             words[i + 1][0] <= '3';
      if (good) options.writeMode = static_cast<uint32_t>(words[++i][0] - '0');
    } else if (options.target.empty()) {
      options.target = words[i];
    } else if (options.path.empty()) {
      options.path = words[i];
    } else {
      good = false;
    }
  }
  // An object's scan path ("System State/Registry") stays as it is.
  options.objectPath = PeerIsObjectPath(options.path);
  good = good && !(options.copy && options.jobMode != 0);
  if (good && options.objectPath && PeerIsStreamedObject(options.target, options.path)) {
    PeerGroupBackupOptions streamed;
    streamed.target = options.target;
    streamed.path = options.path;
    streamed.store = options.store;
    streamed.jobMode = options.jobMode;
    streamed.openFlags = options.copy                          ? 0x40
                         : options.jobMode == kIncrementalJob  ? 0x10
                         : options.jobMode == kDifferentialJob ? 0x20
                                                               : 0;
    return PeerGroupBackup(streamed);
  }
  good = good && !options.copy;
  if (good && options.objectPath) return Backup(options);
  // "c:/data/" is "C:\data".
  std::string& path = options.path;
  for (char& c : path)
    if (c == '/') c = '\\';
  while (path.size() > 2 && path.back() == '\\') path.pop_back();
  const bool drive = path.size() >= 2 && isalpha(static_cast<unsigned char>(path[0])) &&
                     path[1] == ':' && (path.size() == 2 || path[2] == '\\');
  if (drive) path[0] = static_cast<char>(toupper(static_cast<unsigned char>(path[0])));
  if (!good || !drive || options.store.empty()) {
    fprintf(stderr,
            "usage: ktspeer backup HOST[:PORT] PATH [--store DIR] [--raw DIR] "
            "[--write-files DIR [--write-mode 0-3]]\n"
            "       [--incremental | --differential | --copy] [--xml DIR]\n"
            "       [-section.key=value ...]\n"
            "       PATH is a drive (C:), a folder below it (C:\\data) or an object's\n"
            "       scan path (System State/Registry)\n");
    return 2;
  }
  return Backup(options);
}
