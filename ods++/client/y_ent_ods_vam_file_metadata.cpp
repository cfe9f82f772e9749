// The file metadata header as the transfer client reads it.
#include "ods++/client/y_ent_ods_vam_object.h"
#include "ods++/server/vam/header/piece/y_vam_header_util.h"

namespace ODS {

namespace {

// The header after the 20-byte test of the buffer's view.
const _tagVAM_FILE_METADATA_HDR* Header(const TQ::YHeapPtr<unsigned char>& buffer) {
  // The cast tests only for the base part, while the result points to the whole header. Fields
  // beyond the base therefore need the buffer's size, which the getters below pass to
  // YVamHeaderUtil.
  return reinterpret_cast<const _tagVAM_FILE_METADATA_HDR*>(
      buffer.Cast<_tagVAM_FILE_METADATA_BASE>());
}

}  // namespace

uint32_t YEntOdsVamObject::FileMetaData_GetHeaderLength(const TQ::YHeapPtr<unsigned char>& buffer) {
  // Lies in the base part, so the cast's test is enough. The stored value is returned as it is,
  // without comparing it with the buffer's size.
  return Header(buffer)->base.headerLength;
}

uint64_t YEntOdsVamObject::FileMetaData_GetFileSize(const TQ::YHeapPtr<unsigned char>& buffer) {
  return YVamHeaderUtil::GetFileSize(Header(buffer), buffer.Size());
}

uint32_t YEntOdsVamObject::FileMetaData_GetFileAttributes(
    const TQ::YHeapPtr<unsigned char>& buffer) {
  return YVamHeaderUtil::GetFileAttributesW(Header(buffer), buffer.Size());
}

uint32_t YEntOdsVamObject::FileMetaData_GetFilePathCount(
    const TQ::YHeapPtr<unsigned char>& buffer) {
  return YVamHeaderUtil::GetFilePathCount(Header(buffer), buffer.Size());
}

// The index is handed on unchecked here; GetFilePathCount gives the number of paths.
TQ::YString YEntOdsVamObject::FileMetaData_GetFilePath(const TQ::YHeapPtr<unsigned char>& buffer,
                                                       uint32_t index) {
  return YVamHeaderUtil::GetFilePath(Header(buffer), buffer.Size(), index);
}

}  // namespace ODS
