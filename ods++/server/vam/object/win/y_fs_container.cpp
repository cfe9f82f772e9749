// The file-system container's scans: the fixed volumes, then folders and
// files straight from the file system.
#include "ods++/server/vam/object/win/y_fs_container.h"

#include <cstring>
#include <vector>

#include "dtb/client/path.h"
#include "ods++/server/vam/core/vam_driver.h"
#include "ods++/server/vam/object/entry_name.h"
#include "ods/service/class_driver.h"
#include "sup++/core/y_error.h"
#include "sup++/file/y_file_enum.h"
#include "sup++/util/path_util.h"
#include "sup++/win/y_file_util.h"
#include "sup++/win/y_vol_util.h"
#include "sup++/win/y_volume.h"
#include "sup/trace/trace.h"

namespace {

const char kSource[] = "ods++/server/vam/object/win/y_fs_container.cpp";
// Used by the volume scan only; the volume list of a backup is built with a constant of the same
// value in the selections file, so the two must change together.
constexpr uint32_t kFixedDrive = 3;
// Raised for an exhausted scan, an unknown class, a link and a folder that cannot be enumerated
// alike, so the status alone does not tell a caller which one it was.
constexpr uint32_t kEndOfScan = 2;
constexpr uint32_t kFolderFlags = 32;
constexpr uint32_t kNameSpace = 5;
constexpr size_t kPathBytes = 4096;
// The cursor takes four bytes, but eight are set aside, so the pointer to the volume list starts
// at offset 8.
constexpr size_t kCursorSlot = 8;

using Volumes = std::vector<TQ::YVolume>;

// Leaves by raising, so nothing after a call to it runs; ScanVolRead relies on this when it uses
// found after the check.
[[noreturn]] void EndScan(uint32_t line, const char* function) {
  TQ::YRaise(VAM_EXC, kEndOfScan, TQ::YERROR_KIND_STATUS, line, kSource, function, VamDriver());
}

// The owned pointer a scan keeps at offset in its driver area.
template <typename T>
T* Held(const _tagODSSCAN* scan, size_t offset) {
  // Copied byte by byte because the driver area is raw storage: a cast would assume an alignment
  // that the offset does not promise.
  T* pointer = nullptr;
  std::memcpy(&pointer, scan->scanDriverArea + offset, sizeof pointer);
  return pointer;
}

// Overwrites the slot without deleting what it held, so an owner must be freed before its pointer
// is replaced.
template <typename T>
void Hold(_tagODSSCAN* scan, size_t offset, T* pointer) {
  std::memcpy(scan->scanDriverArea + offset, &pointer, sizeof pointer);
}

// The path lies directly behind the enumerator pointer, at offset 8 where pointers have eight
// bytes.
char* DirectoryPath(_tagODSSCAN* scan) {
  return reinterpret_cast<char*>(scan->scanDriverArea) + sizeof(void*);
}

// Reads of one scan fill the same record again, so even the constant fields are set each time. The
// name is bounded by the size of the entry's own buffer.
void FillEntry(_tagDTBOBJECT& entry, uint32_t classId, uint32_t flags, const TQ::YString& name) {
  entry.classId = classId;
  entry.subClassId = 0;
  entry.flags = flags;
  entry.storedWord = 0;
  entry.nameType = kNameSpace;
  CopyEntryName(entry.name, sizeof entry.name, name);
}

// With eight-byte pointers this asks for 8 + 4096 + 1 = 4105 bytes; raising kPathBytes raises the
// demand on the area with it.
static_assert(ODS_SCAN_DRIVER_AREA_SIZE >= sizeof(void*) + kPathBytes + 1,
              "a directory scan keeps its enumerator and its path");
static_assert(ODS_SCAN_DRIVER_AREA_SIZE >= kCursorSlot + sizeof(void*),
              "a volume scan keeps its cursor and its volumes");

}  // namespace

YFsContainer::YFsContainer(const std::shared_ptr<YObject>& parent,
                           const std::shared_ptr<YObjectInfo>& info)
    : YFsContainerBase(parent, info) {}

YFsContainer::~YFsContainer() {}

// Opening also reads the first entry, so an empty folder raises the end of the scan from here and
// not from a later ScanRead. What the open step stored then still sits in the driver area until
// ScanClose frees it.
void YFsContainer::ScanOpen(uint32_t classId, _tagODSSCAN* scan) {
  switch (classId) {
    case OBJINFO_CLASS_CONTAINER:
      ScanVolOpen(scan);
      break;
    case FOLDER_CLASS:
      ScanDirOpen(scan);
      break;
    default:
      // Files have no content, and no other class is listed here.
      EndScan(88, "YFsContainer::ScanOpen");
  }
  ScanRead(classId, scan);
}

void YFsContainer::ScanRead(uint32_t classId, _tagODSSCAN* scan) {
  switch (classId) {
    case OBJINFO_CLASS_CONTAINER:
      ScanVolRead(scan);
      break;
    case FOLDER_CLASS:
      ScanDirRead(scan);
      break;
    default:
      EndScan(167, "YFsContainer::ScanRead");
  }
}

// Other classes are ignored without an error, since ScanOpen stores nothing for them.
void YFsContainer::ScanClose(uint32_t classId, _tagODSSCAN* scan) {
  if (classId == FOLDER_CLASS) ScanDirClose(scan);
  if (classId == OBJINFO_CLASS_CONTAINER) ScanVolClose(scan);
}

void YFsContainer::ScanVolOpen(_tagODSSCAN* scan) {
  std::memset(scan->scanDriverArea, 0, kCursorSlot + sizeof(void*));
  auto* volumes = new Volumes;
  // Stored before it is filled: if building the list raises, ScanClose can still find the vector
  // and free it.
  Hold(scan, kCursorSlot, volumes);
  TQ::YVolUtil::BuildVolumeList(*volumes, kFixedDrive);
}

// Resumes at the saved cursor and returns one volume per call. With C:, a CSVFS volume and D: in
// the list, the first read returns index 0 and saves 1, the second skips index 1, returns index 2
// and saves 3, and the third finds nothing and ends the scan.
void YFsContainer::ScanVolRead(_tagODSSCAN* scan) {
  const Volumes* volumes = Held<Volumes>(scan, kCursorSlot);
  uint32_t cursor = 0;
  std::memcpy(&cursor, scan->scanDriverArea, sizeof cursor);
  const TQ::YVolume* found = nullptr;
  while (volumes && cursor < volumes->size()) {
    const TQ::YVolume& volume = (*volumes)[cursor++];
    // Cluster shared volumes are not offered.
    if (std::strcmp(volume.GetFsType().c_str(), "CSVFS") == 0) continue;
    found = &volume;
    break;
  }
  // Saved before the end is raised, so a further read starts behind the last volume and ends
  // again.
  std::memcpy(scan->scanDriverArea, &cursor, sizeof cursor);
  if (!found) EndScan(280, "YFsContainer::ScanVolRead");
  // A volume is listed as a folder, so opening it leads to the directory scan. The trailing
  // separator is dropped from its name: "C:\" becomes "C:".
  FillEntry(scan->scanEntry, FOLDER_CLASS, kFolderFlags,
            TQ::YUtil::RemovePathSep(found->GetPrimaryMountPath(), "\\"));
}

void YFsContainer::ScanVolClose(_tagODSSCAN* scan) {
  delete Held<Volumes>(scan, kCursorSlot);
  // Clearing the slot keeps a second close from freeing the list twice, as deleting null does
  // nothing.
  Hold<Volumes>(scan, kCursorSlot, nullptr);
}

void YFsContainer::ScanDirOpen(_tagODSSCAN* scan) {
  const char* function = "YFsContainer::ScanDirOpen";
  // Cleared first because several steps below can raise; ScanDirClose then finds null and not a
  // stray pointer.
  Hold<TQ::YFileEnum>(scan, 0, nullptr);
  char* path = DirectoryPath(scan);
  path[0] = '\0';
  const uint32_t status =
      EntConvertToDisplayPathEx(reinterpret_cast<const _tagDTBPATH_HDR*>(scan->scanPath),
                                OBJINFO_CLASS_CONTAINER, 1, kPathBytes, path);
  if (status != 0)
    TQ::YRaise(VAM_EXC, status, TQ::YERROR_KIND_STATUS, 109, kSource, function, VamDriver());
  // The separator matters for a drive: Windows takes "C:" as the current folder of that drive, but
  // "C:\" as its root.
  const TQ::YString folder = TQ::YUtil::AppendPathSep(TQ::YString(path), "\\");
  // A link can point back to a folder above it, so following links could let a caller descend
  // without end.
  const uint32_t tag = TQ::YFileUtil::GetReparseType(folder);
  // Listed in their parent, but not opened.
  if (tag == TQ::YFileUtil::IO_REPARSE_TAG_MOUNT_POINT ||
      tag == TQ::YFileUtil::IO_REPARSE_TAG_SYMLINK)
    EndScan(117, function);
  try {
    // If the constructor raises, Hold is not reached and the slot stays null. The folder then
    // looks empty to the caller instead of failing the browse.
    Hold(scan, 0, new TQ::YFileEnum(folder, "*", false, true));
  } catch (const TQ::YError&) {
    EndScan(126, function);
  }
}

void YFsContainer::ScanDirRead(_tagODSSCAN* scan) {
  const char* function = "YFsContainer::ScanDirRead";
  TQ::YFileEnum* entries = Held<TQ::YFileEnum>(scan, 0);
  // The enumerator has to be advanced before its first entry can be read, so each read begins with
  // Enum.
  if (!entries || !entries->Enum()) EndScan(211, function);
  // Hidden entries are passed over within one read. If only hidden ones remain, the scan ends here
  // just as it does for an exhausted folder.
  while (!IsPathVisible(entries->GetPath())) {
    Trace(VAM_EXC, "File in enumeration skipped for " + entries->GetPath());
    if (!entries->Enum()) EndScan(211, function);
  }
  // Junctions and mount folders are listed as folders; their own scan ends
  // at once.
  const bool folder = entries->IsFolder() || entries->IsMountPoint();
  // The separator is removed first, or a path such as "C:\Data\" would have nothing after its last
  // separator; this way it gives "Data".
  const TQ::YString name =
      TQ::YUtil::GetFileFromPath(TQ::YUtil::RemovePathSep(entries->GetPath(), "\\"), "\\");
  FillEntry(scan->scanEntry, folder ? FOLDER_CLASS : FILE_CLASS, folder ? kFolderFlags : 0, name);
}

void YFsContainer::ScanDirClose(_tagODSSCAN* scan) {
  // Deleting the enumerator stops its walk.
  delete Held<TQ::YFileEnum>(scan, 0);
  Hold<TQ::YFileEnum>(scan, 0, nullptr);
}
