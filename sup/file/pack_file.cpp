// Pack files: opening, the record I/O, adding files, finalizing and
// closing. Extraction is in pack_extract.cpp.
#include <cstring>

#include "sup/codec/sign.h"
#include "sup/config/path_map.h"
#include "sup/core/handle_pin.h"
#include "sup/core/handle_table.h"
#include "sup/core/memory.h"
#include "sup/core/status.h"
#include "sup/core/variant_qword.h"
#include "sup/file/file_api.h"
#include "sup/file/pack_internal.h"
#include "sup/file/pack_names.h"
#include "sup/text/path_string.h"

namespace {

// Stores a pack as a stream of records, read or written front to back through the caller's
// handler. Transfer carries the bytes: it calls the handler at pack->offset, advances the offset
// and feeds the signature while pack->digesting is set. Open writes or checks the header record
// and then turns digesting on; adding a file appends a file header and its data records; Finalize
// signs and appends the trailer. PackReadRecord is the reading side, also used by extraction.
// Offset and digest only move forward, so a half-written file cannot be taken back, and Close
// deletes a created pack that was not finalized.
_tagVariant U32(uint32_t value) {
  _tagVariant v{};
  v.type = VARIANT_ULONG;
  v.value.u32 = value;
  return v;
}

// The type is set last, so the requested one stands whatever SetVariantQword puts there.
_tagVariant U64(uint32_t type, uint64_t value) {
  _tagVariant v{};
  SetVariantQword(&v, value);
  v.type = type;
  return v;
}

_tagVariant Handle(uint64_t value) { return U64(VARIANT_QWORD, value); }

// Wraps the pointer without copying, so the buffer must outlive the handler call. The const is
// cast away because one variant field serves both sources and destinations.
_tagVariant Pointer(uint32_t type, const void* pointer) {
  _tagVariant v{};
  v.type = type;
  v.value.ptr = const_cast<void*>(pointer);
  return v;
}

// Hands the handler the pack's own context, the same one at each call, so it can keep state there
// between operations.
uint32_t Call(_tagSYSPACK* pack, uint32_t operation, _tagVariant* parameters) {
  return pack->handler(operation, parameters, &pack->context);
}

// The offset moves only when the handler succeeds. Digesting comes after the call because on a
// read the buffer is not filled before it.
uint32_t Transfer(_tagSYSPACK* pack, uint32_t operation, uint32_t length, const void* buffer) {
  _tagVariant p[] = {Handle(pack->file), U64(VARIANT_U64, pack->offset), U32(length),
                     Pointer(VARIANT_PTR_OBJECT, buffer)};
  uint32_t status = Call(pack, operation, p);
  if (status != SVC_OK) return status;
  pack->offset += length;
  if (pack->digesting) status = SvcSignDigest(pack->sign, length, buffer);
  return status;
}

// The smallest and largest record of each kind; 0 for an unknown magic.
bool RecordLimits(uint32_t magic, uint32_t* least, uint32_t* most) {
  // Equal limits fix the size of header and trailer records; file and data records vary with the
  // name and the chunk. Each least size includes the record head, which later length subtractions
  // rely on.
  switch (magic) {
    case PACK_MAGIC_HEADER:
      *least = *most = sizeof(_tagPACK_HEADER);
      return true;
    case PACK_MAGIC_FILE:
      *least = sizeof(_tagPACK_FILE_HEADER);
      *most = sizeof(_tagPACK_FILE_HEADER) + PACK_MAX_NAME_SIZE;
      return true;
    case PACK_MAGIC_DATA:
      *least = sizeof(_tagPACK_DATA);
      *most = sizeof(_tagPACK_DATA) + PACK_CHUNK_SIZE;
      return true;
    case PACK_MAGIC_TRAILER:
      *least = *most = sizeof(_tagPACK_TRAILER);
      return true;
    default:
      return false;
  }
}

// The body's own lengths, once the whole record is in the buffer.
bool BodyIsSound(const uint8_t* record, uint32_t length) {
  _tagPACK_HEAD head;
  memcpy(&head, record, sizeof head);
  // Extraction copies the name with strcpy, so a NUL must lie inside the record. A record with no
  // name bytes at all fails here too.
  if (head.magic == PACK_MAGIC_FILE)
    return memchr(record + sizeof(_tagPACK_FILE_HEADER), 0,
                  length - sizeof(_tagPACK_FILE_HEADER)) != nullptr;
  if (head.magic != PACK_MAGIC_DATA) return true;
  _tagPACK_DATA data;
  memcpy(&data, record, sizeof data);
  // Cannot wrap: the limits already made length at least the size of the data header.
  if (data.storedLength != length - sizeof(_tagPACK_DATA)) return false;
  if (data.rawLength > PACK_CHUNK_SIZE || data.compressed > 1) return false;
  // Extraction writes rawLength bytes straight from an uncompressed record, so 40 stored bytes
  // claiming 100 raw ones are refused. With compressed set the two may differ, and the size is
  // compared after expansion.
  return data.compressed == 1 || data.storedLength == data.rawLength;
}

// Closes what an open or a close holds; the handler's statuses do not
// matter here.
void ReleaseParts(_tagSYSPACK* pack) {
  // Also runs after an open that failed early, so a handler must accept a close or release for a
  // handle it did not give out. The name, path, index and context are left alone because Close
  // needs them for the delete call.
  _tagVariant file[] = {Handle(pack->file)};
  Call(pack, PACKIO_CLOSE, file);
  _tagVariant compression[] = {Handle(pack->compression)};
  Call(pack, PACKIO_RELEASE_COMPRESSION, compression);
  SvcSignRelease(pack->sign);
  SvcReleaseMemory(pack->workspace);
  SvcReleaseMemory(pack->record);
  pack->file = pack->compression = pack->sign = 0;
  pack->workspace = pack->record = nullptr;
}

// On failure it leaves what it has obtained in the pack; the caller's ReleaseParts gives it back.
uint32_t OpenParts(_tagSYSPACK* pack, const char* name, uint32_t keyLength, const void* key) {
  uint32_t status =
      SvcAllocateMemory(PACK_WORKSPACE_SIZE, SVC_MEMORY_NO_ZERO, "Sup: Decompression workspace",
                        reinterpret_cast<void**>(&pack->workspace));
  if (status == SVC_OK)
    status = SvcAllocateMemory(sizeof(_tagPACK_HEAD), 0, "Sup: Pack read header",
                               reinterpret_cast<void**>(&pack->record));
  if (status != SVC_OK) return status;
  // Room for a record head only; PackReadRecord grows the buffer to fit the records it meets.
  pack->recordSize = sizeof(_tagPACK_HEAD);
  status = SvcGetPathName(pack->index, name, sizeof(pack->path), pack->path);
  if (status == SVC_OK) status = SvcSignAllocate(&pack->sign);
  if (status != SVC_OK) return status;
  if (keyLength == 0) key = "";  // no key is a key of no bytes

  _tagVariant open[] = {U32(pack->index), Pointer(VARIANT_UTF8, name), U32(pack->create ? 1 : 0),
                        Handle(0)};
  open[2].type = VARIANT_BOOL;
  status = Call(pack, PACKIO_OPEN, open);
  // Stored before the status is checked, so ReleaseParts passes back whatever the handler put
  // there.
  pack->file = VariantQword(open[3]);
  if (status != SVC_OK) return status;

  if (pack->create) {
    status = SvcSignInitializeForSigning(pack->sign, keyLength, key);
    const _tagPACK_HEADER header = {{PACK_MAGIC_HEADER, sizeof(_tagPACK_HEADER)}, 1};
    if (status == SVC_OK) status = sup::PackWrite(pack, sizeof header, &header);
  } else {
    // Digesting is still off, so the header record stays out of the signature, just as it does
    // when a pack is created.
    status = sup::PackReadRecord(pack);
    if (status == SVC_OK &&
        reinterpret_cast<_tagPACK_HEAD*>(pack->record)->magic != PACK_MAGIC_HEADER)
      status = SVC_PACK_BAD_RECORD;
    if (status == SVC_OK) status = SvcSignInitializeForVerification(pack->sign, keyLength, key);
  }
  if (status != SVC_OK) return status;
  // Reader and writer both start digesting here, right after the header record; started at
  // different points, their signatures would not agree.
  pack->digesting = 1;
  _tagVariant compression[] = {Handle(0)};
  status = Call(pack, PACKIO_ALLOCATE_COMPRESSION, compression);
  pack->compression = VariantQword(compression[0]);
  return status;
}

uint32_t WriteFileHeader(_tagSYSPACK* pack, uint32_t index, const char* fileName,
                         const char* storedName, uint64_t length) {
  // Counts the NUL: a name of 7 characters takes 8 bytes.
  const uint32_t nameSize = static_cast<uint32_t>(strlen(storedName)) + 1;
  const uint32_t recordLength = sizeof(_tagPACK_FILE_HEADER) + nameSize;
  uint8_t* record = nullptr;
  uint32_t status = SvcAllocateMemory(recordLength, 0, "Sup: Pack file header buffer",
                                      reinterpret_cast<void**>(&record));
  if (status != SVC_OK) return status;
  _tagPACK_FILE_HEADER header = {{PACK_MAGIC_FILE, recordLength}, 0, length};
  SvcGetEntryAttributes(index, fileName, &header.attributes);
  memcpy(record, &header, sizeof header);
  char* name = reinterpret_cast<char*>(record + sizeof header);
  memcpy(name, storedName, nameSize);
  // The length still counts the name as given; readers stop at the NUL.
  SvcRemoveLeadingCwd(name);
  status = sup::PackWrite(pack, recordLength, record);
  SvcReleaseMemory(record);
  return status;
}

uint32_t WriteData(_tagSYSPACK* pack, uint64_t source, uint64_t length, uint32_t compress) {
  // No data record is written for an empty file, and the reader expects none for length 0.
  if (length == 0) return SVC_OK;
  uint8_t* record = nullptr;
  uint32_t status = SvcAllocateMemory(PACK_DATA_BUFFER_SIZE, SVC_MEMORY_NO_ZERO,
                                      "Sup: Pack data header ", reinterpret_cast<void**>(&record));
  // The file is read in directly behind the space for the record head, so head and data go out as
  // one write.
  uint8_t* data = record + sizeof(_tagPACK_DATA);
  for (uint64_t offset = 0; status == SVC_OK && offset < length;) {
    const uint64_t left = length - offset;
    // A length of two chunks plus 10 bytes gives two full records and one of 10.
    const uint32_t chunk = left < PACK_CHUNK_SIZE ? static_cast<uint32_t>(left) : PACK_CHUNK_SIZE;
    status = SvcReadFile(source, offset, chunk, data);
    _tagPACK_DATA head = {{PACK_MAGIC_DATA, 0}, 0, chunk, chunk};
    if (status == SVC_OK && compress) {
      uint32_t coded = 0;
      status = sup::PackCode(pack, PACKIO_COMPRESS, data, chunk, pack->workspace,
                             PACK_WORKSPACE_SIZE, &coded);
      // The coded form is kept only when it is smaller: a chunk of 1000 bytes coded to 999 is
      // stored compressed, one coded to 1000 stays raw. The raw bytes are still intact in data,
      // because the coder wrote to the workspace.
      if (status == SVC_OK && coded < chunk) {
        memcpy(data, pack->workspace, coded);
        head.compressed = 1;
        head.storedLength = coded;
      }
    }
    // Set after coding, since the record's length follows the stored bytes and not the raw ones.
    head.head.length = sizeof(_tagPACK_DATA) + head.storedLength;
    memcpy(record, &head, sizeof head);
    if (status == SVC_OK) status = sup::PackWrite(pack, head.head.length, record);
    // Advances by raw bytes read from the source, whatever size was stored.
    offset += chunk;
  }
  SvcReleaseMemory(record);
  return status;
}

}  // namespace

namespace sup {

uint32_t PackRead(_tagSYSPACK* pack, uint32_t length, void* buffer) {
  return Transfer(pack, PACKIO_READ, length, buffer);
}

uint32_t PackWrite(_tagSYSPACK* pack, uint32_t length, const void* buffer) {
  return Transfer(pack, PACKIO_WRITE, length, buffer);
}

// The fourth parameter works both ways: it tells the handler the room at the destination and comes
// back as the number of bytes produced. *result is 0 on failure.
uint32_t PackCode(_tagSYSPACK* pack, uint32_t operation, const void* source, uint32_t length,
                  void* destination, uint32_t room, uint32_t* result) {
  _tagVariant p[] = {Handle(pack->compression), U32(length), Pointer(VARIANT_PTR_OBJECT, source),
                     U32(room), Pointer(VARIANT_PTR_OBJECT, destination)};
  const uint32_t status = Call(pack, operation, p);
  *result = status == SVC_OK ? p[3].value.u32 : 0;
  return status;
}

uint32_t PackTargetCall(_tagSYSPACK* pack, uint32_t operation, const char* path) {
  _tagVariant p[] = {Pointer(VARIANT_UTF8, path)};
  return Call(pack, operation, p);
}

// Reads the head first, because its length says how much follows. Kind and length are checked
// before the buffer grows, so a damaged length cannot ask for more than the largest record of that
// kind.
uint32_t PackReadRecord(_tagSYSPACK* pack) {
  uint32_t status = PackRead(pack, sizeof(_tagPACK_HEAD), pack->record);
  if (status != SVC_OK) return status;
  _tagPACK_HEAD head;
  memcpy(&head, pack->record, sizeof head);
  uint32_t least = 0, most = 0;
  if (!RecordLimits(head.magic, &least, &most) || head.length < least || head.length > most)
    return SVC_PACK_BAD_RECORD;
  // Has to sit between the two reads: the trailer's head is part of the signed bytes, the
  // signature behind it is not. Finalize digests the same head when it signs.
  if (head.magic == PACK_MAGIC_TRAILER) pack->digesting = 0;
  // The buffer grows and does not shrink. It may move, so pointers into pack->record must be taken
  // anew after each call.
  if (head.length > pack->recordSize) {
    status = SvcExpandMemory(head.length, SVC_MEMORY_NO_ZERO, "Sup: Pack read header",
                             reinterpret_cast<void**>(&pack->record));
    if (status != SVC_OK) return status;
    pack->recordSize = head.length;
  }
  status = PackRead(pack, head.length - sizeof head, pack->record + sizeof head);
  if (status != SVC_OK) return status;
  if (!BodyIsSound(pack->record, head.length)) return SVC_PACK_BAD_RECORD;
  return SVC_OK;
}

}  // namespace sup

uint32_t SvcPack2OpenEx(uint32_t index, const char* name, uint32_t create,
                        SVC_PACK_IO_HANDLER handler, const _tagPACK_CONTEXT* context,
                        uint32_t keyLength, const void* key, uint64_t* handle) {
  if (!handle) return SVC_BAD_ARGUMENT;
  *handle = 0;
  if (!name || !handler || (keyLength && !key)) return SVC_BAD_ARGUMENT;
  uint64_t h = 0;
  _tagSYSPACK* pack = nullptr;
  uint32_t status = SvcAllocateResource(HANDLE_TYPE_PACK, sizeof(_tagSYSPACK), "Sup: Pack handle",
                                        &h, reinterpret_cast<void**>(&pack));
  if (status != SVC_OK) return status;
  pack->create = create ? 1 : 0;
  pack->handler = handler;
  // Copied, so the caller's context need not outlive this call.
  if (context) pack->context = *context;
  pack->index = index;
  // A longer name is cut here; Close detects that and falls back to the full path.
  strncpy(pack->name, name, sizeof(pack->name) - 1);
  status = OpenParts(pack, name, keyLength, key);
  if (status == SVC_OK) status = SvcSetResourceReady(HANDLE_TYPE_PACK, h);
  if (status != SVC_OK) {
    // The parts go first, because their handles are kept in the record that the next call
    // releases.
    ReleaseParts(pack);
    SvcReleaseResource(HANDLE_TYPE_PACK, h);
    return status;
  }
  *handle = h;
  return SVC_OK;
}

uint32_t SvcPack2Open(uint32_t index, const char* name, uint32_t create, uint32_t keyLength,
                      const void* key, uint64_t* handle) {
  return SvcPack2OpenEx(index, name, create, SvcPackDefaultIoHandler, nullptr, keyLength, key,
                        handle);
}

uint32_t SvcPack2AddFileEx(uint64_t handle, uint32_t index, const char* fileName,
                           const char* storedName, uint32_t compress) {
  HandlePin<_tagSYSPACK> pack(HANDLE_TYPE_PACK, handle);
  if (pack.status() != SVC_OK) return pack.status();
  // Refuses a pack opened for reading, one that already has its trailer, and one with a
  // half-written file.
  if (!fileName || !storedName || !pack->create || pack->finalized || pack->broken)
    return SVC_BAD_ARGUMENT;
  // What a reader would refuse is not written.
  if (strlen(storedName) >= PACK_MAX_NAME_SIZE || !sup::PackNameIsConfined(storedName))
    return SVC_BAD_ARGUMENT;
  uint64_t source = 0;
  // Opened and measured before anything is written, so a missing source leaves the pack usable.
  uint32_t status = SvcOpenFile(index, fileName, FILE_MODE_READ | FILE_MODE_SHARE_READ, &source);
  if (status != SVC_OK) return status;
  uint64_t length = 0;
  status = SvcGetFileLength(source, &length);
  if (status == SVC_OK) {
    status = WriteFileHeader(pack.get(), index, fileName, storedName, length);
    if (status == SVC_OK) status = WriteData(pack.get(), source, length, compress);
    // A file header without all its data would make every later record
    // unreadable.
    if (status != SVC_OK) pack->broken = 1;
  }
  SvcCloseFile(source);
  return status;
}

// The name both locates the file and is stored, so it must itself be confined; SvcPack2AddFileEx
// can store a file under another name.
uint32_t SvcPack2AddFile(uint64_t handle, uint32_t index, const char* name) {
  return SvcPack2AddFileEx(handle, index, name, name, 1);
}

uint32_t SvcPack2Finalize(uint64_t handle) {
  _tagSYSPACK* pack = nullptr;
  uint32_t status =
      SvcSetResourceNotReady(HANDLE_TYPE_PACK, handle, reinterpret_cast<void**>(&pack));
  if (status != SVC_OK) return status;
  if (!pack->create || pack->finalized || pack->broken) {
    // The handle is made ready again on refusal too, so that it can still be closed.
    SvcSetResourceReady(HANDLE_TYPE_PACK, handle);
    return SVC_BAD_ARGUMENT;
  }
  _tagPACK_TRAILER trailer = {{PACK_MAGIC_TRAILER, sizeof(_tagPACK_TRAILER)}, 0, {}};
  // The head is signed; the signature's own bytes are not.
  status = SvcSignDigest(pack->sign, sizeof trailer.head, &trailer.head);
  if (status == SVC_OK)
    status = SvcSignFinalizeSigning(pack->sign, &trailer.signatureLength, trailer.signature);
  // Turned off before the trailer is written; otherwise Transfer would feed the trailer to a
  // signature that is already finished.
  pack->digesting = 0;
  if (status == SVC_OK) status = sup::PackWrite(pack, sizeof trailer, &trailer);
  // Set only once the trailer is written; without it Close deletes the pack.
  if (status == SVC_OK) pack->finalized = 1;
  SvcSetResourceReady(HANDLE_TYPE_PACK, handle);
  return status;
}

uint32_t SvcPack2Close(uint64_t handle) {
  _tagSYSPACK* pack = nullptr;
  uint32_t status =
      SvcSetResourceNotReady(HANDLE_TYPE_PACK, handle, reinterpret_cast<void**>(&pack));
  if (status != SVC_OK) return status;
  // Closes the file before the delete below asks for it by name.
  ReleaseParts(pack);
  if (pack->create && !pack->finalized) {
    // A name cut to fit the record would name another file: the full path
    // is the one that was opened.
    const bool whole = strlen(pack->name) + 1 < sizeof(pack->name);
    // A cut name fills its buffer, so one that just fits counts as cut: with 8 bytes, 6 characters
    // are taken as whole and 7 are not. The full path is already resolved and goes with index 0.
    _tagVariant p[] = {U32(whole ? pack->index : 0),
                       Pointer(VARIANT_UTF8, whole ? pack->name : pack->path)};
    // The status is dropped, so the close succeeds even when the delete does not.
    Call(pack, PACKIO_DELETE, p);
  }
  SvcReleaseResource(HANDLE_TYPE_PACK, handle);
  return SVC_OK;
}
