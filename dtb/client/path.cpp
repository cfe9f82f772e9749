// The path record: measuring, walking, copying and appending.
#include "dtb/client/path.h"

#include <cstring>

#include "sup/trace/trace.h"

namespace {

// Components start right behind the header. The const is cast away so that the readers and the
// append can share this helper.
uint8_t* Data(const _tagDTBPATH_HDR* path) {
  return reinterpret_cast<uint8_t*>(const_cast<_tagDTBPATH_HDR*>(path)) + sizeof(*path);
}

// Adds the NUL and rounds up to a multiple of 4. If the fixed part is itself such a multiple, a
// 3-byte name adds 4 bytes and a 4-byte name adds 8.
uint32_t LengthOfName(uint32_t nameBytes) {
  return (DTB_COMP_FIXED_LENGTH + nameBytes + 1 + 3) & ~3u;
}

}  // namespace

uint32_t EntGetPathComponentLength(const _tagDTBCOMP* component) {
  return LengthOfName(static_cast<uint32_t>(strlen(component->name)));
}

uint32_t EntGetPathLength(const _tagDTBPATH_HDR* path) { return path->dataLength + sizeof(*path); }

// Components vary in length, so the walk starts at the first one each time and relies on
// terminated names and a true count. The pointer given back lies inside the path and is good only
// as long as the path is.
uint32_t EntGetPathComponentPtr(const _tagDTBPATH_HDR* path, uint32_t index,
                                _tagDTBCOMP** component) {
  if (index >= path->count) return DTB_STATUS_INDEX_BEYOND_COUNT;
  uint8_t* at = Data(path);
  for (uint32_t i = 0; i < index; ++i)
    at += EntGetPathComponentLength(reinterpret_cast<_tagDTBCOMP*>(at));
  *component = reinterpret_cast<_tagDTBCOMP*>(at);
  return 0;
}

uint32_t EntGetPathComponent(const _tagDTBPATH_HDR* path, uint32_t index, _tagDTBCOMP* component) {
  _tagDTBCOMP* found = nullptr;
  uint32_t status = EntGetPathComponentPtr(path, index, &found);
  if (status != 0) return status;
  EntCopyPathComponent(component, found);
  return 0;
}

// The length includes the padding, so up to three bytes behind the source's NUL are read as well
// and must exist.
_tagDTBCOMP* EntCopyPathComponent(_tagDTBCOMP* destination, const _tagDTBCOMP* source) {
  memcpy(destination, source, EntGetPathComponentLength(source));
  return destination;
}

// A cut copy still carries the source's full count and dataLength, so callers that need a usable
// path compare the length with size first.
_tagDTBPATH_HDR* EntCopyPath(_tagDTBPATH_HDR* destination, const _tagDTBPATH_HDR* source,
                             uint32_t size) {
  uint32_t length = EntGetPathLength(source);
  memcpy(destination, source, length < size ? length : size);
  return destination;
}

uint32_t EntAppendPathComponent(_tagDTBPATH_HDR* path, const _tagDTBCOMP* component,
                                uint32_t size) {
  uint32_t length = EntGetPathComponentLength(component);
  // The sum is made in 64 bits so that a large dataLength cannot wrap round and pass.
  if (uint64_t{sizeof(*path)} + path->dataLength + length > size) return DTB_STATUS_PATH_TOO_LONG;
  // The old dataLength is the offset of the free space, so it may grow only after the copy.
  memcpy(Data(path) + path->dataLength, component, length);
  path->dataLength += length;
  path->count += 1;
  return 0;
}

uint32_t EntAppendPathObject(_tagDTBPATH_HDR* path, const _tagDTBOBJECT* record, uint32_t size) {
  _tagDTBCOMP component;
  // The zeros supply the NUL and the padding, as the name is copied below without its NUL and at
  // most to one byte short of the field.
  memset(&component, 0, sizeof(component));
  component.classId = record->classId;
  component.nameType = static_cast<uint16_t>(record->nameType);
  component.subClassId = static_cast<uint16_t>(record->subClassId);
  memcpy(component.name, record->name, strnlen(record->name, sizeof(component.name) - 1));
  return EntAppendPathComponent(path, &component, size);
}

uint32_t PrvEntCheckPath(const void* path, uint32_t available) {
  const auto* header = static_cast<const _tagDTBPATH_HDR*>(path);
  // The order matters: dataLength is read only once the header is known to be there, and then the
  // subtraction cannot go below 0.
  bool sound = available >= sizeof(*header) && header->dataLength <= available - sizeof(*header);
  if (sound) {
    const uint8_t* at = Data(header);
    uint32_t left = header->dataLength;
    for (uint32_t i = 0; sound && i < header->count; ++i) {
      const void* nul = left > DTB_COMP_FIXED_LENGTH
                            ? memchr(at + DTB_COMP_FIXED_LENGTH, 0, left - DTB_COMP_FIXED_LENGTH)
                            : nullptr;
      uint32_t length = nul ? LengthOfName(static_cast<uint32_t>(static_cast<const uint8_t*>(nul) -
                                                                 at - DTB_COMP_FIXED_LENGTH))
                            : 0;
      // The padded length is what must fit, so a name whose NUL is inside but whose padding is not
      // is refused. After a failure left may wrap, but the loop tests sound before it goes on.
      sound = nul && length <= left && length <= DTB_COMP_BUFFER_SIZE;
      at += length;
      left -= length;
    }
  }
  if (!sound) Msg(DTB_TRACE, "Dtb: Catalog path runs past the %lu bytes of its reply", available);
  return sound ? 0 : 36;
}
