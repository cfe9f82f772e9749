// The kts form, the file-system forms and the migration of older paths.
#include <cstring>
#include <typeinfo>

#include "dtb++/client/y_ent_path.h"
#include "dtb/client/path.h"
#include "ods++/client/y_ent_ods_vam_object.h"
#include "sup++/core/y_raise.h"
#include "sup++/util/number_string.h"
#include "sup++/win/win_util.h"
#include "sup/core/global_data.h"
#include "sup/text/utf8_string.h"
#include "sup/trace/message_text.h"
#include "sup/trace/trace.h"

namespace DTB {

namespace {

// Passed as the source name with each failure raised here, next to the line and the function name.
const char kSource[] = "dtb++\\client\\YEntPath";
const char kKtsHostName[] = "%databaseMachine%";

enum : uint32_t {
  FOLDER_CLASS_ID = 1538,
  FILE_CLASS_ID = 1539,
  CONTAINER_CLASS_ID = 1814,
  OBJECT_CLASS_ID = 1815,
  CONTAINER_SUB_CLASS_ID = 7,
  DIRECTORY_ATTRIBUTE = 0x10,
  MIGRATED_NAME_MESSAGE = 0x280058,
};

// Raises at CRITICAL with an explanatory text. Since it never returns, callers can go on as if
// their check had passed; ConvertToKtsPath relies on this when it uses the host index after its
// search.
[[noreturn]] void FailInfo(uint32_t status, uint32_t line, const char* function, const char* info) {
  TQ::YRaiseInfo(CRITICAL, status, 0, line, kSource, function, info);
}

// Components from first on are folders, the last one a file unless the
// attributes say directory.
void SetFileSystemClasses(YEntPath& path, uint32_t first, uint32_t attributes) {
  // The count is read after the caller has appended, so the range from first to count is just the
  // new components. With first 1, count 4 and attributes 0x20, components 1 and 2 become 1538 and
  // 3 becomes 1539; with 0x10 all three become 1538. When first equals count nothing changes.
  const uint32_t count = path.GetComponentCount();
  for (uint32_t i = first; i < count; ++i) {
    const bool leaf = i + 1 == count;
    const bool file = leaf && (attributes & DIRECTORY_ATTRIBUTE) == 0;
    path.SetComponentClassId(i, file ? FILE_CLASS_ID : FOLDER_CLASS_ID);
  }
}

}  // namespace

void YEntPath::ConvertToKtsPath() {
  const char* function = "DTB::YEntPath::ConvertToKtsPath";
  if (!m_pathFlag)
    FailInfo(36, __LINE__, function, "Path is not valid, cannot convert to kts path");
  const uint32_t count = GetComponentCount();
  // A path that already starts with the kts name, in any ASCII case, keeps its components; only
  // the class and sub class of component 0 are set, to 1027 and 0. This makes a second conversion
  // harmless.
  if (count != 0 && Utf8icmp(GetComponent(0).name, kKtsHostName) == 0) {
    SetComponentClassId(0, HOST_CLASS_ID);
    SetComponentSubClassId(0, 0);
    return;
  }
  uint32_t host = NOT_FOUND;
  for (uint32_t i = 0; i < count && host == NOT_FOUND; ++i)
    if (GetComponent(i).classId == HOST_CLASS_ID) host = i;
  // The search ends before anything is edited, so a path without a host component is left
  // untouched by this failure.
  if (host == NOT_FOUND) FailInfo(36, __LINE__, function, "No maching path found");
  // With the host at index 2 of 5, components 2 to 4 become 0 to 2. The renaming below addresses
  // index 0 and so has to come after this.
  RemovePreceedingComponents(host);
  SetComponentName(0, kKtsHostName);
  if (SvcGetGlobalDataEx()->traceEnabled[DTB_TRACE])
    Msg(DTB_TRACE, "%s Converted path to kts path %s",
        TQ::YUtil::GetClassNameFromTypeInfo(typeid(*this)).c_str(), TQ::YString(*this).c_str());
}

TQ::YString YEntPath::GetOsFilesystemPath() const {
  return ConvertToDisplayPath(FOLDER_CLASS_ID, false);
}

TQ::YString YEntPath::GetOsFilesystemPath(const void* record) {
  return ConvertToDisplayPath(record, FOLDER_CLASS_ID, false);
}

void YEntPath::AddPathComponents(const TQ::YString& text, char separator) {
  const char* function = "DTB::YEntPath::AddPathComponents";
  TQ::YHeapPtr<_tagDTBPATH_HDR> parsed(BUFFER_SIZE, "Database path buffer", 0);
  // The whole text is parsed into a separate buffer first, so a parse failure appends nothing. A
  // failure in the loop below can come after some components were added.
  const uint32_t status = EntGetPathFromStringEx(text, BUFFER_SIZE, separator, parsed);
  if (status != 0) TQ::YRaise(CRITICAL, status, 0, __LINE__, kSource, function);
  for (uint32_t i = 0; i < parsed->count; ++i) {
    _tagDTBCOMP* component = nullptr;
    if (EntGetPathComponentPtr(parsed, i, &component) != 0)
      TQ::YRaise(CRITICAL, 36, 0, __LINE__, kSource, function);
    AddComponent(*component);
  }
}

void YEntPath::AddWindowsPathComponents(const TQ::YString& path, uint32_t attributes) {
  const TQ::YString volume = TQ::YWinUtil::GetVolumeFromPath(path);
  const TQ::YString rest = TQ::YWinUtil::RemoveVolumeFromPath(path);
  _tagDTBCOMP component;
  // Zeroing leaves sub class and name type at 0; only the class and the name are filled in.
  memset(&component, 0, sizeof component);
  component.classId = FOLDER_CLASS_ID;
  Utf8ncpy(component.name, volume, DTB_COMP_NAME_SIZE);
  AddComponent(component);
  // Taken after the volume was added, so the volume keeps class 1538 even when nothing follows it
  // and the attributes lack the directory bit.
  const uint32_t first = GetComponentCount();
  AddPathComponents(rest, 0);
  SetFileSystemClasses(*this, first, attributes);
}

void YEntPath::AddUnixPathComponents(const TQ::YString& path, uint32_t attributes) {
  // Taken before appending, as there is no volume: a single new component can become the 1539
  // leaf.
  const uint32_t first = GetComponentCount();
  AddPathComponents(path, '/');
  SetFileSystemClasses(*this, first, attributes);
}

void YEntPath::AddVamMetadataPathComponents(const TQ::YHeapPtr<unsigned char>& metadata) {
  const uint32_t attributes = ODS::YEntOdsVamObject::FileMetaData_GetFileAttributes(metadata);
  const TQ::YString path = ODS::YEntOdsVamObject::FileMetaData_GetFilePath(metadata, 0);
  const char* function = "DTB::YEntPath::AddVamMetadataPathComponents";
  if (metadata.Size() < VAM_FILE_METADATA_BASE_SIZE)
    TQ::YRaise(CRITICAL, 36, 0, __LINE__, kSource, function);
  // The signature decides how the path text is split: at both separators after a volume, or at "/"
  // alone.
  switch (metadata.Cast<_tagVAM_FILE_METADATA_BASE>()->signature) {
    case VAM_FILE_METADATA_SIGNATURE_WINDOWS:
      AddWindowsPathComponents(path, attributes);
      return;
    case VAM_FILE_METADATA_SIGNATURE_OTHER:
      AddUnixPathComponents(path, attributes);
      return;
    default:
      FailInfo(36, __LINE__, function, "Unknown vam header type");
  }
}

void YEntPath::MigratePathVersion() {
  const uint32_t count = GetComponentCount();
  for (uint32_t i = 0; i < count; ++i) {
    const _tagDTBCOMP& old = GetComponent(i);
    if (old.classId != OBJECT_CLASS_ID || (old.subClassId != 24 && old.subClassId != 25)) continue;
    // Works on a copy because old refers into the buffer that SetComponent rewrites. Fields not
    // overwritten below carry over from the old component. Replacing keeps the count, so the loop
    // bound stays valid, and a migrated component no longer matches on a later run.
    _tagDTBCOMP component;
    EntCopyPathComponent(&component, &old);
    component.classId = CONTAINER_CLASS_ID;
    component.subClassId = CONTAINER_SUB_CLASS_ID;
    Utf8ncpy(component.name, SvcGetMessagePtr(MIGRATED_NAME_MESSAGE), DTB_COMP_NAME_SIZE);
    SetComponent(i, component);
  }
}

}  // namespace DTB
