// The restore road as the backup server walks it, over the restore job
// and the restore transfer object: the object XML stream, the files'
// streams, the finalize piece and the close, with the agent's replies
// read whenever some wait, so that its getter never stalls on a full
// reply queue.
#include "peer/peer_restore.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dtb++/client/y_ent_context.h"
#include "dtb++/client/y_ent_restore_job.h"
#include "dtb/client/context.h"
#include "ods++/client/y_ent_ods_vam_restore_object.h"
#include "peer/peer_group_backup.h"
#include "peer/peer_group_restore.h"
#include "peer/peer_object_paths.h"
#include "peer/peer_restore_options.h"
#include "peer/peer_store_reader.h"
#include "peer/peer_task.h"
#include "sup++/codec/y_kts_hash.h"
#include "sup++/core/y_error.h"
#include "sup/core/handle_table.h"
#include "sup/trace/error_message.h"

namespace {

enum : uint32_t {
  kRestoreSucceeded = 0x400,
  kObjectXmlStream = 1,
  kAuthoritativeRestore = 0x40000,  // the job's option flags
  kStreamNoFinalize = 0x1000000,    // a streamed object's open flags
};

const char kObjectName[] = "ktspeer";
// The container of the drives: the agent takes a restore's objects from
// the selection points of containers and objects only, and the files of a
// drive travel through its container, whose metadata headers name every
// file's path. The drive itself need not exist on the agent.
const char kContainer[] = "File Systems";

// The transfer object with one more way in: a crafted piece.
class Sender : public ODS::YEntOdsVamRestoreObject {
 public:
  // Sends bytes as one piece in the current stream; the get queue's count.
  uint32_t SendRaw(const std::vector<uint8_t>& bytes) {
    FlushDataQueue(true);
    PiecePtr piece = m_sendQueue.GetFreeEntry(true);
    piece->CopyAndResize(bytes.data(), static_cast<uint32_t>(bytes.size()));
    if (bytes.size() >= sizeof(_tagVAM_PIECE_HDR) && m_dataBegin.Size() != 0) {
      _tagVAM_PIECE_HDR* header = *piece;
      const _tagVAM_PIECE_HDR& begin = m_dataBegin->header;
      header->groupId = begin.groupId;
      header->subGroupId = begin.subGroupId;
      header->dataType = begin.dataType;
      header->streamType = begin.streamType;
      header->sequenceId = m_nextSequenceId++;
    }
    SubmitToSendQueue(piece);
    return m_getQueue.GetUsedCount();
  }
  uint32_t CloseFlags() const { return m_closeFlags; }
};

void Print(const std::string& text, uint32_t status) {
  printf("ktspeer: %s: status %u (%s)\n", text.c_str(), status, SvcGetErrorMessage(status));
  fflush(stdout);
}

// Reads every reply piece that waits and keeps what the agent reports.
void Drain(Sender& object, PeerRestoreResult* result) {
  while (object.GetNextPiece()) {
    switch (object.GetPieceType()) {
      case VAM_PIECE_TYPE_INFO_FILE_ERROR: {
        const uint32_t status = object.GetInfoFileError_Error();
        const std::string path = object.GetInfoFileError_Path().c_str();
        printf("ktspeer: file error %u (%s) %s\n", status, SvcGetErrorMessage(status),
               path.c_str());
        result->fileErrors.emplace_back(status, path);
        break;
      }
      case VAM_PIECE_TYPE_INFO_WARNING: {
        const uint32_t message = object.GetInfoWarning_Error();
        const std::string text = object.GetInfoWarning_Summary().c_str();
        printf("ktspeer: warning %u %s\n", message, text.c_str());
        result->warnings.emplace_back(message, text);
        break;
      }
      default:
        break;
    }
  }
  result->processedFiles = object.GetCountTotal();
  result->processedBytes = object.GetSizeTotal();
  result->failedFiles = object.GetCountFailed();
}

void Sent(Sender& object, uint32_t waiting, PeerRestoreResult* result) {
  if (waiting != 0) Drain(object, result);
}

TQ::YHeapPtr<unsigned char> Bytes(const std::vector<uint8_t>& bytes) {
  TQ::YHeapPtr<unsigned char> buffer("ktspeer restore data", 0);
  if (!bytes.empty()) buffer.CopyAndResize(bytes.data(), static_cast<uint32_t>(bytes.size()));
  return buffer;
}

void SendData(Sender& object, const PeerRestoreData& data, PeerRestoreResult* result) {
  if (!data.path.empty()) {
    Sent(object,
         object.WriteDataPath(TQ::YString(data.hash.c_str()), TQ::YString(data.path.c_str())),
         result);
    return;
  }
  const TQ::YHeapPtr<unsigned char> bytes = Bytes(data.bytes);
  const TQ::YString hash = data.hash.empty()
                               ? TQ::YKtsHash::KtsHash(bytes.GetVoidPtr(), bytes.Size())
                               : TQ::YString(data.hash.c_str());
  Sent(object, object.WriteDataData(hash, bytes), result);
}

void SendFile(Sender& object, const PeerRestoreFile& file, PeerRestoreResult* result) {
  for (size_t i = 0; i < file.streams.size(); ++i) {
    const PeerRestoreStream& stream = file.streams[i];
    Sent(object,
         object.SignalDataBegin(static_cast<VAM_DATA_TYPES>(stream.dataType), stream.length,
                                stream.streamType, file.databaseId,
                                stream.name.empty() ? nullptr : stream.name.c_str()),
         result);
    for (const PeerRestoreData& data : stream.data) SendData(object, data, result);
    for (const std::vector<uint8_t>& raw : stream.raw) Sent(object, object.SendRaw(raw), result);
    Sent(object, object.SignalDataEnd(i + 1 == file.streams.size()), result);
  }
}

TQ::YString Options(const std::string& renameFrom, const std::string& renameTo) {
  TQ::YString xml = PeerRestoreApplyOptions(PeerRestoreCurrentSettings(),
                                            ODS::YEntOdsVamObject::OptionsXml_Initialize());
  if (renameTo.empty()) return xml;
  return ODS::YEntOdsVamObject::OptionsXml_SetOption(
      xml, TQ::YString("RenamePath"), TQ::YString("Source"), TQ::YString(renameFrom.c_str()),
      TQ::YString("Target"), TQ::YString(renameTo.c_str()), TQ::YString("isFolder"),
      TQ::YString("1"));
}

void PrintResult(const PeerRestoreResult& result) {
  printf("ktspeer: restored files %llu, bytes %llu, failed files %llu\n",
         static_cast<unsigned long long>(result.processedFiles),
         static_cast<unsigned long long>(result.processedBytes),
         static_cast<unsigned long long>(result.failedFiles));
  printf("ktspeer: close flags %u\n", result.closeFlags);
  fflush(stdout);
}

}  // namespace

PeerRestoreStream PeerRestoreMetadataStream(const std::vector<uint8_t>& header) {
  PeerRestoreStream stream;
  stream.dataType = VAM_DATA_TYPE_FILE;
  stream.streamType = 0;
  stream.length = header.size();
  stream.data.push_back(PeerRestoreData{"", "", header});
  return stream;
}

uint32_t PeerRestoreSend(DTB::YEntJob& job, const DTB::YEntPath& path,
                         const PeerRestoreObject& object, const std::string& renameFrom,
                         const std::string& renameTo, PeerRestoreResult* result) {
  Sender sender;
  std::string step = "opening the object for restore";
  try {
    sender.Open(&job, path, TQ::YString(kObjectName), Options(renameFrom, renameTo));
  } catch (const TQ::YError& error) {
    const uint32_t status = error.GetCcode() ? error.GetCcode() : 3;
    Print(step + " failed: " + error.GetSummary().c_str(), status);
    return status;
  }
  Print(step, 0);
  uint32_t status = 0;
  uint32_t closeCode = kRestoreSucceeded;
  try {
    step = "sending the pieces";
    if (!object.objectXml.empty()) {
      std::vector<uint8_t> text(object.objectXml.begin(), object.objectXml.end());
      text.push_back(0);  // the backup side sends the XML with its NUL
      Sent(sender,
           sender.SignalDataBegin(VAM_DATA_TYPE_OBJECT, text.size(), kObjectXmlStream, 0, nullptr),
           result);
      SendData(sender, PeerRestoreData{"", "", text}, result);
      Sent(sender, sender.SignalDataEnd(true), result);
    }
    for (const PeerRestoreFile& file : object.files) SendFile(sender, file, result);
    printf("ktspeer: sent the object XML%s and %zu files\n",
           object.objectXml.empty() ? " (none stored)" : "", object.files.size());
  } catch (const TQ::YError& error) {
    // The object ended on the agent's side, or a stored piece is unreadable:
    // the object is closed as failed.
    status = error.GetCcode() ? error.GetCcode() : 3;
    Print(step + " failed: " + error.GetSummary().c_str(), status);
    closeCode = 0;
  }
  step = "closing the object";
  try {
    Drain(sender, result);
    sender.Close(closeCode);
    result->closeFlags = sender.CloseFlags();
    Drain(sender, result);
    Print(step, 0);
  } catch (const TQ::YError& error) {
    if (status == 0) status = error.GetCcode() ? error.GetCcode() : 3;
    Print(step + " failed: " + error.GetSummary().c_str(), error.GetCcode());
  }
  PrintResult(*result);
  return status;
}

namespace {

// Builds a restore job selecting the objects of the display paths, runs its
// selection and begin phases, sends through `send`, then runs its end phase.
// The catalog holds each object: its path, with every component's class,
// comes from its display path.
uint32_t RunRestoreJob(
    const PeerCatalog& catalog, const std::vector<std::string>& displayPaths, uint32_t optionFlags,
    const std::function<uint32_t(DTB::YEntRestoreJob&, const std::vector<DTB::YEntPath>&)>& send) {
  std::string step = "building the restore job";
  try {
    const DTB::YEntContext context(catalog.context);
    DTB::YEntRestoreJob job(context);
    job.CreateTemporary();
    if (optionFlags != 0) job.AddOdsAdvancedOption(optionFlags);
    if (!PeerRestoreCurrentSettings().finalize) job.DisableDatabaseFinalization();
    std::vector<DTB::YEntPath> paths;
    for (const std::string& display : displayPaths) {
      paths.emplace_back(job.GetDtbView(), TQ::YString(display.c_str()), true);
      job.SelectObject(paths.back());
    }
    step = "the restore selection and begin phases (80, 48)";
    job.StartHostTasks();
    Print(step, 0);
    const uint32_t status = send(job, paths);
    step = "the restore end phase (49)";
    job.StopHostTasks();
    Print(step, 0);
    return status;
  } catch (const TQ::YError& error) {
    const uint32_t status = error.GetCcode() ? error.GetCcode() : 3;
    Print(step + " failed: " + error.GetSummary().c_str(), status);
    return status;
  }
}

}  // namespace

uint32_t PeerRestore(const PeerCatalog& catalog, const std::string& displayPath,
                     const PeerRestoreObject& object, const std::string& renameFrom,
                     const std::string& renameTo, PeerRestoreResult* result) {
  return RunRestoreJob(catalog, {displayPath}, 0,
                       [&](DTB::YEntRestoreJob& job, const std::vector<DTB::YEntPath>& paths) {
                         return PeerRestoreSend(job, paths[0], object, renameFrom, renameTo,
                                                result);
                       });
}

uint32_t PeerRestoreObjects(const PeerCatalog& catalog,
                            const std::vector<std::string>& displayPaths,
                            const std::vector<PeerRestoreObject>& objects, uint32_t optionFlags) {
  return RunRestoreJob(catalog, displayPaths, optionFlags,
                       [&](DTB::YEntRestoreJob& job, const std::vector<DTB::YEntPath>& paths) {
                         uint32_t status = 0;
                         // In the order given: each container before what it holds.
                         for (size_t i = 0; i < objects.size(); ++i) {
                           printf("ktspeer: restoring %s\n", displayPaths[i].c_str());
                           PeerRestoreResult result;
                           const uint32_t sent =
                               PeerRestoreSend(job, paths[i], objects[i], "", "", &result);
                           if (status == 0) status = sent;
                         }
                         return status;
                       });
}

namespace {

int Usage() {
  fprintf(stderr,
          "usage: ktspeer restore HOST[:PORT] PATH [--to TARGET] [--store DIR] "
          "| HOST[:PORT] PATH PATH... [--store DIR] "
          "[--authoritative] [--option TYPE:NAME=VALUE ...] [--no-finalize] "
          "[-section.key=value ...]\n");
  return 2;
}

// "C:" or a folder below a drive, '/' or '\' separated, into the Windows
// form without a trailing separator.
bool WindowsPath(const std::string& text, std::string* path) {
  if (text.size() < 2 || text[1] != ':' || !isalpha(static_cast<unsigned char>(text[0])))
    return false;
  if (text.size() > 2 && text[2] != '\\' && text[2] != '/') return false;
  std::string windows = text;
  for (char& c : windows)
    if (c == '/') c = '\\';
  while (windows.size() > 2 && windows.back() == '\\') windows.pop_back();
  if (windows.find("\\\\") != std::string::npos) return false;
  *path = windows;
  return true;
}

uint32_t Connection(const PeerCatalog& catalog, uint64_t* connection) {
  _tagENTCTX* record = nullptr;
  const uint32_t status = SvcGetPointer(DTB_HANDLE_CONTEXT, catalog.context, &record);
  if (status != 0) return status;
  *connection = record->connection;
  SvcPutPointer(DTB_HANDLE_CONTEXT, catalog.context, &record);
  return 0;
}

// The display path of the "/"-separated names below the agent's host,
// added to the catalog from a scan where it lacks it (as the backup adds
// its objects), so that the restore job can select it.
uint32_t ObjectDisplayPath(const PeerCatalog& catalog, const std::string& names,
                           std::string* display) {
  uint64_t connection = 0;
  uint32_t status = Connection(catalog, &connection);
  if (status != 0) return status;
  std::vector<PeerScanEntry> components;
  std::string node;
  alignas(8) uint8_t buffer[DTB_PATH_BUFFER_SIZE + 1] = {};
  status = PeerScanResolve(connection, names, buffer, &components, &node, catalog.view);
  _tagGuid id = {};
  if (status == 0) status = PeerScanAddToCatalog(connection, catalog.view, components, &id);
  if (status != 0) Print("adding " + names + " to the catalog", status);
  *display = "%Network%\\" + node + "\\" + names;
  for (char& c : *display)
    if (c == '/') c = '\\';
  return status;
}

// The restore of an object's scan path: the containers on it first, in
// path order, a container with every object below it, each with what the
// store holds of it.
// The store's "\\" form of a "/"-separated scan path.
std::string StoredName(const std::string& path) {
  std::string stored = path;
  for (char& c : stored)
    if (c == '/') c = '\\';
  return stored;
}

// A server restores what it backed up from its own records: the names of
// the stored object's path that the agent does not list (the writers an
// agent in WinPE lacks) go into the catalog with the classes they had at
// backup, the names before them with the agent's.
uint32_t CatalogStoredPath(const PeerCatalog& catalog, uint64_t connection,
                           const std::string& store, const std::string& names) {
  const std::vector<PeerScanEntry> stored = PeerStoreObjectComponents(store, StoredName(names));
  std::vector<PeerScanEntry> path;
  std::string listedPath;
  for (const PeerScanEntry& component : stored) {
    std::vector<PeerScanEntry> listed;
    uint32_t status = PeerScanList(connection, listedPath, &listed);
    if (status != 0) return status;
    const auto found = std::find_if(listed.begin(), listed.end(), [&](const PeerScanEntry& entry) {
      return entry.name == component.name;
    });
    if (found == listed.end()) {
      path.insert(path.end(), stored.begin() + static_cast<std::ptrdiff_t>(path.size()),
                  stored.end());
      printf("ktspeer: the agent does not list %s: it is cataloged from the store\n",
             component.name.c_str());
      _tagGuid id = {};
      status = PeerScanAddToCatalog(connection, catalog.view, path, &id);
      if (status != 0) Print("adding " + names + " to the catalog from the store", status);
      return status;
    }
    path.push_back(*found);
    listedPath += (listedPath.empty() ? "" : "/") + component.name;
  }
  return 0;
}

// Appends the objects of one scan path, with their display paths.
uint32_t AddObjects(const PeerCatalog& catalog, const std::string& names, const std::string& store,
                    std::vector<std::string>* displays, std::vector<PeerRestoreObject>* objects) {
  uint64_t connection = 0;
  std::vector<std::string> paths;
  uint32_t status = Connection(catalog, &connection);
  if (status == 0) status = CatalogStoredPath(catalog, connection, store, names);
  if (status == 0) status = PeerObjectPaths(connection, names, &paths, catalog.view);
  for (size_t i = 0; status == 0 && i < paths.size(); ++i) {
    const std::string stored = StoredName(paths[i]);
    objects->emplace_back();
    status = PeerStoreReadObject(store, stored, &objects->back());
    if (status != 0) {
      Print("reading " + stored + " from the store " + store, status);
      break;
    }
    displays->emplace_back();
    status = ObjectDisplayPath(catalog, paths[i], &displays->back());
  }
  return status;
}

int RestoreObjects(const std::string& target, const std::string& names, const std::string& store,
                   uint32_t optionFlags) {
  PeerCatalog catalog;
  if (PeerTaskLogin(target, &catalog) != 0) return 1;
  std::vector<std::string> displays;
  std::vector<PeerRestoreObject> objects;
  uint32_t status = AddObjects(catalog, names, store, &displays, &objects);
  if (status == 0) status = PeerRestoreObjects(catalog, displays, objects, optionFlags);
  PeerCatalogClose(&catalog);
  return status == 0 ? 0 : 1;
}

// Several paths in one job and task, in the order given, as a server
// restores a machine: drives (and folders) in place, objects with their
// containers.
int RestorePaths(const std::vector<std::string>& positional, const std::string& store,
                 uint32_t optionFlags) {
  PeerCatalog catalog;
  if (PeerTaskLogin(positional[0], &catalog) != 0) return 1;
  std::vector<std::string> displays;
  std::vector<PeerRestoreObject> objects;
  uint32_t status = 0;
  std::string path;
  size_t fileSystems = SIZE_MAX;
  for (size_t i = 1; status == 0 && i < positional.size(); ++i) {
    const std::string& text = positional[i];
    if (PeerIsObjectPath(text) && PeerStoreHoldsObject(store, StoredName(text))) {
      status = AddObjects(catalog, text, store, &displays, &objects);
    } else if (!WindowsPath(text, &path)) {
      printf("ktspeer: %s is not a drive (C:) or a folder below one\n", text.c_str());
      PeerCatalogClose(&catalog);
      return 2;
    } else {
      PeerRestoreObject drive;
      status = PeerStoreRead(store, path, &drive);
      if (status != 0) {
        Print("reading " + path + " from the store " + store, status);
      } else if (fileSystems < objects.size()) {
        // The agent opens an object once per job: the drives and folders
        // travel together in the file systems container's restore.
        auto& files = objects[fileSystems].files;
        files.insert(files.end(), drive.files.begin(), drive.files.end());
      } else {
        fileSystems = objects.size();
        objects.push_back(std::move(drive));
        displays.emplace_back();
        status = ObjectDisplayPath(catalog, kContainer, &displays.back());
      }
    }
  }
  if (status == 0) status = PeerRestoreObjects(catalog, displays, objects, optionFlags);
  PeerCatalogClose(&catalog);
  return status == 0 ? 0 : 1;
}

}  // namespace

int PeerRestoreCommand(const std::vector<std::string>& words) {
  std::string to, store = PeerStoreDefaultDir();
  std::vector<std::string> positional;
  uint32_t optionFlags = 0;
  for (size_t i = 1; i < words.size(); ++i) {
    if (words[i] == "--authoritative") {
      optionFlags |= kAuthoritativeRestore;
    } else if (words[i] == "--no-finalize") {
      PeerRestoreCurrentSettings().finalize = false;
    } else if (words[i] == "--to" || words[i] == "--store") {
      if (i + 1 == words.size() || words[i + 1].empty()) return Usage();
      std::string& value = words[i] == "--to" ? to : store;
      value = words[++i];
    } else if (words[i] == "--option") {
      if (i + 1 == words.size() || !PeerRestoreAddOption(&PeerRestoreCurrentSettings(), words[++i]))
        return Usage();
    } else {
      positional.push_back(words[i]);
    }
  }
  std::string path;
  if (positional.size() < 2) return Usage();
  if (positional.size() > 2)
    return to.empty() ? RestorePaths(positional, store, optionFlags) : Usage();
  // An object the agent streams whole goes back where it came from.
  if (PeerIsObjectPath(positional[1]) && PeerIsStreamedObject(positional[0], positional[1])) {
    if (!to.empty() || optionFlags != 0) return Usage();
    PeerGroupRestoreOptions streamed{
        positional[0], positional[1], store,
        PeerRestoreCurrentSettings().finalize ? 0u : kStreamNoFinalize};
    return PeerGroupRestore(streamed);
  }
  // An object's scan path names a restore only when the store holds the
  // object; any other text is a drive or a folder below one, or nothing.
  if (PeerIsObjectPath(positional[1]) && PeerStoreHoldsObject(store, StoredName(positional[1]))) {
    // An object restores where its writers put it: no rename.
    if (!to.empty()) return Usage();
    return RestoreObjects(positional[0], positional[1], store, optionFlags);
  }
  // Only the replicated objects of the system state have an authoritative form.
  if (optionFlags != 0) return Usage();
  if (!WindowsPath(positional[1], &path)) {
    printf("ktspeer: %s is not a drive (C:) or a folder below one\n", positional[1].c_str());
    return 2;
  }
  std::string target;
  if (!to.empty() && !WindowsPath(to, &target)) {
    printf("ktspeer: %s is not a drive (D:) or a folder below one\n", to.c_str());
    return 2;
  }
  PeerRestoreObject object;
  uint32_t status = PeerStoreRead(store, path, &object);
  if (status != 0) {
    Print("reading " + path + " from the store " + store, status);
    return 1;
  }
  PeerCatalog catalog;
  if (PeerTaskLogin(positional[0], &catalog) != 0) return 1;
  std::string display;
  status = ObjectDisplayPath(catalog, kContainer, &display);
  PeerRestoreResult result;
  // A folder's rename source ends in its separator, so that only the
  // folder's own part of each path is replaced.
  if (status == 0)
    status = PeerRestore(catalog, display, object, to.empty() ? "" : path + "\\", target, &result);
  PeerCatalogClose(&catalog);
  return status == 0 ? 0 : 1;
}
