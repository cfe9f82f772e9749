/*
 * Moves fixed-size data buffers between a class driver and a client through two lists on the
 * shared object, a free list and a used list, each with its own event. In a backup the driver
 * fills free buffers and queues them as used, and the client empties them and gives them back; in
 * a restore the two sides swap roles. The list changes happen under the object lock, a queued
 * buffer is followed by a signal, and waiting is done without the lock so that the other side can
 * get in. Compression and decompression each swap the buffer for a second one on its way to the
 * used list.
 */
#include "ods/service/buffer_calls.h"

#include <cstring>

#include "ods/service/buffer_queue.h"
#include "ods/service/objects.h"
#include "sup/codec/compress_context.h"
#include "sup/core/resource_lock.h"
#include "sup/trace/trace.h"

namespace {

enum : uint32_t {
  kStopped = 66,
  kEndOfObject = 3085,
  // 1048576 - 4 = 1048572 bytes, the most a driver may fill if the buffer is to be compressed.
  kCompressedRoom = ODS_DATA_PAYLOAD_SIZE - 4,  // the coder's worst-case growth
};

// These formats share one argument order: object, buffer, file, line. The line goes with %lu,
// hence the casts to unsigned long at the calls.
const char* const kGotFree = "Buff: %p-%p got from free list at %s, line %lu";
const char* const kAddFree = "Buff: %p-%p adding to object free list at %s, line %lu";
const char* const kPutUsed = "Buff: %p-%p putting to object used list at %s, line %lu";
const char* const kGotUsed = "Buff: %p-%p got from used list at %s, line %lu";

// The formats passed in must hold six %ld in this order. The offset is cut to its low 32 bits, so
// the trace wraps for larger offsets.
void TraceHeader(const char* format, _tagSYSIO* buffer) {
  const _tagODSDATAHDR* h = PrvDataHeader(buffer);
  Msg(ODS_TRACE, format, long(h->physicalStreamId), long(h->logicalStreamId),
      long(h->compressionType), long(h->uncompressedSize), long(h->compressedSize),
      long(uint32_t(h->offset)));
}

// A return from here is no proof that a buffer is waiting. Callers take the lock, look at the list
// and the flags, and wait again if they find nothing.
void Wait(uint64_t event, _tagSYSSEM* record) { SvcWaitForEventEx(event, record); }

// 66 or 3085 for the stop and end flags, else 0; under the lock.
uint32_t FlagStatus(const _tagODSOBJECT* object) {
  // Stop is tested first, so an object with both flags set reports 66 and not 3085.
  if (object->objectFlags & ODS_OBJECT_STOP_READING) return kStopped;
  if (object->objectFlags & ODS_OBJECT_END_WRITING) return kEndOfObject;
  return 0;
}

// A buffer that came from a connection, back to the data buffer size.
_tagSYSIO* Resized(_tagSYSIO* buffer) {
  // The resize gets the address of the pointer and may change it, so callers must go on with the
  // returned pointer and forget the one they passed in. A null return means that the buffer has
  // already been released.
  if (buffer->capacity == ODS_DATA_BUFFER_SIZE) return buffer;
  const uint32_t flags = buffer->capacity > ODS_DATA_BUFFER_SIZE ? SYS_IO_RESIZE_ALWAYS : 0;
  if (SvcResizeIOBuffer(flags, ODS_DATA_BUFFER_SIZE, &buffer) == 0) return buffer;
  Msg(CRITICAL, "Ods: Could not resize a data buffer to %lu bytes",
      (unsigned long)ODS_DATA_BUFFER_SIZE);
  SvcReleaseIOBuffer(buffer);
  return nullptr;
}

}  // namespace

// Takes over the buffer in every case. The signal is sent only after the buffer is on the list;
// the two early returns skip it, because a waiter woken then would find nothing new to take.
void PrvGiveBackBuffer(const char* file, uint32_t line, _tagODSOBJECT* object, _tagSYSIO* buffer) {
  Msg(IOBUFF, kAddFree, object, buffer, file, (unsigned long)line);
  buffer = Resized(buffer);
  if (!buffer) return;  // the object runs one buffer short
  if (PrvQueueBuffer(&object->freeList, buffer) != 0) {
    SvcReleaseIOBuffer(buffer);  // no node: the object runs one buffer short
    return;
  }
  SvcSignalEventEx(object->hFreeEvent, object->freeEvent);
}

_tagODSDATAHDR* PrvDataHeader(_tagSYSIO* buffer) {
  return &reinterpret_cast<_tagSVC_ODS_BUFFER*>(SvcIOBufferPacket(buffer))->data;
}

uint8_t* PrvPayload(_tagSYSIO* buffer) {
  return reinterpret_cast<_tagSVC_ODS_BUFFER*>(SvcIOBufferPacket(buffer))->payload;
}

// The answer is a snapshot: the flags can change as soon as the lock is dropped, so a 0 does not
// promise that the next get or put will succeed.
uint32_t OdsClsCheckObjectFlags(_tagODSOBJECT* object) {
  PrvLockObject(object);
  const uint32_t status = FlagStatus(object);
  PrvUnlockObject(object);
  return status;
}

// Hands the driver an empty buffer for a backup, blocking until one is free. An object open for
// writing is refused with 36 before any wait.
uint32_t OdsClsReadGetBuffer_Trace(const char* file, uint32_t line, _tagODSOBJECT* object,
                                   _tagSYSIO** buffer) {
  if (object->writeFlag) return 36;
  for (;;) {
    Wait(object->hFreeEvent, object->freeEvent);
    PrvLockObject(object);
    // The flags are tested before a buffer is taken, so a stopped or ended object hands out no
    // more even if some are free. The signal used up by this wait is passed on, so that another
    // waiter also wakes and sees the flag.
    if (uint32_t status = FlagStatus(object)) {
      SvcSignalEventEx(object->hFreeEvent, object->freeEvent);
      PrvUnlockObject(object);
      return status;
    }
    _tagSYSIO* taken = PrvDequeueBuffer(&object->freeList);
    if (!taken) {
      Msg(CRITICAL, "Ods: Srv spurious signal on get read buffer");
      PrvUnlockObject(object);
      continue;
    }
    Msg(IOBUFF, kGotFree, object, taken, file, (unsigned long)line);
    Msg(ODS_TRACE, "Ods: Srv get read buffer");
    _tagODSDATAHDR* header = PrvDataHeader(taken);
    // Wipes what the buffer's last use left in the header, so fields the driver does not set go
    // out as 0.
    memset(header, 0, sizeof(*header));
    // On the way out this field holds the room, 1048576 or 1048572 bytes. The driver must replace
    // it with the number of bytes it filled in before the put, which reads it as the data length.
    header->uncompressedSize = object->compress ? kCompressedRoom : ODS_DATA_PAYLOAD_SIZE;
    PrvUnlockObject(object);
    *buffer = taken;
    return 0;
  }
}

uint32_t OdsClsReadReleaseBuffer_Trace(const char* file, uint32_t line, _tagODSOBJECT* object,
                                       _tagSYSIO* buffer) {
  PrvLockObject(object);
  Msg(ODS_TRACE, "Ods: Srv release read buffer");
  PrvGiveBackBuffer(file, line, object, buffer);
  PrvUnlockObject(object);
  return 0;
}

// Takes over the buffer whatever the result: it ends on the used list or goes back through the
// free list, so the caller must not touch it again. A buffer with no data is given back and counts
// as success.
uint32_t OdsClsReadPutBuffer_Trace(const char* file, uint32_t line, _tagODSOBJECT* object,
                                   _tagSYSIO* buffer) {
  _tagODSDATAHDR* header = PrvDataHeader(buffer);
  if (header->uncompressedSize == 0)
    return OdsClsReadReleaseBuffer_Trace(file, line, object, buffer);
  if (header->uncompressedSize > ODS_DATA_PAYLOAD_SIZE) {
    Msg(CRITICAL, "Ods: Srv read buffer of %lu bytes is larger than its room",
        (unsigned long)header->uncompressedSize);
    OdsClsReadReleaseBuffer_Trace(file, line, object, buffer);
    return 36;
  }
  // A buffer filled past the compressing room would outgrow its copy.
  if (object->compress && header->uncompressedSize <= kCompressedRoom) {
    header->compressionType = 1;
    _tagSYSIO* packed = nullptr;
    // The filled buffer is still held while this waits for a second one, so compressing needs at
    // least two buffers on the object. The lock must not be held here, since the get takes it.
    if (uint32_t status = OdsClsReadGetBuffer_Trace(file, line, object, &packed)) {
      OdsClsReadReleaseBuffer_Trace(file, line, object, buffer);
      return status;
    }
    _tagODSDATAHDR* packedHeader = PrvDataHeader(packed);
    *packedHeader = *header;
    // The header copy above also replaced the room set by the get with the true data length, which
    // the restore later compares with its decompressed length.
    packedHeader->signature = ODS_DATA_MAGIC_COMPRESSED;
    uint32_t length = 0;
    // Failing to compress is no error: if the call fails or the result is longer than 1048576
    // bytes, the packed buffer goes back and the original is queued as plain data.
    if (SvcCompressEx(object->hCompression, object->compression, PrvPayload(buffer),
                      header->uncompressedSize, PrvPayload(packed), &length) == 0 &&
        length <= ODS_DATA_PAYLOAD_SIZE) {
      packedHeader->compressedSize = length;
      OdsClsReadReleaseBuffer_Trace(file, line, object, buffer);
      buffer = packed;
      header = packedHeader;
    } else {
      OdsClsReadReleaseBuffer_Trace(file, line, object, packed);
      header->signature = ODS_DATA_MAGIC_PLAIN;
      header->compressedSize = header->uncompressedSize;
    }
  } else {
    header->signature = ODS_DATA_MAGIC_PLAIN;
    header->compressedSize = header->uncompressedSize;
  }
  // Stamped only now because buffer may have become the packed one, whose packet did not get the
  // handle with the header copy.
  reinterpret_cast<_tagSVC_ODS_BUFFER*>(SvcIOBufferPacket(buffer))->objectHandle = object->hObject;
  PrvLockObject(object);
  Msg(IOBUFF, kPutUsed, object, buffer, file, (unsigned long)line);
  uint32_t status = PrvQueueBuffer(&object->usedList, buffer);
  if (status == 0) {
    TraceHeader(
        "Ods: Srv put read phyStrId:%ld, logStrId:%ld, compType:%ld, uncSize:%ld, cmpSize:%ld, "
        "offset:%ld",
        buffer);
    SvcSignalEventEx(object->hUsedEvent, object->usedEvent);
  } else {
    // The lock is already held, so this calls the inner function and not the release call, which
    // would lock again.
    PrvGiveBackBuffer(file, line, object, buffer);
  }
  PrvUnlockObject(object);
  return status;
}

// Replaces the room in the header with the bytes really filled. The object lets go of the buffer
// before the put, because the put consumes it even on failure. With nothing written, the length is
// 0 and the put just frees it.
uint32_t OdsClsReadFlushData_Trace(const char* file, uint32_t line, _tagODSOBJECT* object) {
  _tagSYSIO* current = object->currentBuffer;
  if (!current) return 0;
  PrvDataHeader(current)->uncompressedSize = object->bufferPosition;
  object->currentBuffer = nullptr;
  object->bufferPosition = object->bufferRoom = 0;
  return OdsClsReadPutBuffer_Trace(file, line, object, current);
}

// Copies the bytes into the object's current buffer and sends it whenever it is full. Without
// compression, 1500000 bytes into a fresh buffer send one of 1048576 and leave 451424 waiting, so
// the caller must flush after its last piece.
uint32_t OdsClsReadPutData(_tagODSOBJECT* object, uint32_t streamType, uint32_t length,
                           const void* bytes) {
  // One buffer carries one stream type, so a change of type sends off what was gathered so far,
  // even when length is 0.
  if (object->currentBuffer &&
      PrvDataHeader(object->currentBuffer)->compressionType != streamType) {
    if (uint32_t status = OdsClsReadFlushData_Trace(__FILE__, __LINE__, object)) return status;
  }
  const auto* from = static_cast<const uint8_t*>(bytes);
  while (length > 0) {
    if (!object->currentBuffer) {
      _tagSYSIO* fresh = nullptr;
      if (uint32_t status = OdsClsReadGetBuffer_Trace(__FILE__, __LINE__, object, &fresh))
        return status;
      _tagODSDATAHDR* header = PrvDataHeader(fresh);
      header->logicalStreamId = ODS_LOG_STREAM_DATA;
      header->compressionType = streamType;
      header->offset = 0;
      object->currentBuffer = fresh;
      object->bufferPosition = 0;
      object->bufferRoom = header->uncompressedSize;
    }
    const uint32_t count = length < object->bufferRoom ? length : object->bufferRoom;
    memcpy(PrvPayload(object->currentBuffer) + object->bufferPosition, from, count);
    object->bufferPosition += count;
    object->bufferRoom -= count;
    from += count;
    length -= count;
    if (object->bufferRoom == 0) {
      if (uint32_t status = OdsClsReadFlushData_Trace(__FILE__, __LINE__, object)) return status;
    }
  }
  return 0;
}

// Sends the attributes in pieces, each with its offset so that the restore can put it back in
// place. With 2500000 bytes, no compression and full reads, the offsets are 0, 1048576 and
// 2097152, the last piece holding 402848.
uint32_t OdsClsReadPutAttributes(_tagODSOBJECT* object) {
  uint32_t end = 0;
  SvcGetRawAttributeBufferLength(object->attributes, &end);
  for (uint32_t position = 0; position < end;) {
    _tagSYSIO* buffer = nullptr;
    if (uint32_t status = OdsClsReadGetBuffer_Trace(__FILE__, __LINE__, object, &buffer))
      return status;
    _tagODSDATAHDR* header = PrvDataHeader(buffer);
    uint32_t count = 0;
    SvcRawReadFromAttributeBuffer(object->attributes, position, header->uncompressedSize,
                                  PrvPayload(buffer), &count);
    header->logicalStreamId = ODS_LOG_STREAM_ATTRIBUTES;
    header->offset = position;
    header->uncompressedSize = count;
    if (uint32_t status = OdsClsReadPutBuffer_Trace(__FILE__, __LINE__, object, buffer))
      return status;
    // Without this, a read that yields nothing would leave position unchanged and loop forever.
    // The empty buffer was already given back by the put.
    if (count == 0) break;
    position += count;
  }
  return 0;
}

// The list is tried before the service state, so data still queued is delivered before the
// completion status. *buffer is set only when a buffer was taken; a completion status of 0 also
// returns 0 and leaves it untouched.
uint32_t OdsClsClientGetObjectReadBuffer_Trace(const char* file, uint32_t line,
                                               _tagODSOBJECT* object, _tagSYSIO** buffer) {
  for (;;) {
    Wait(object->hUsedEvent, object->usedEvent);
    PrvLockObject(object);
    _tagSYSIO* taken = PrvDequeueBuffer(&object->usedList);
    if (!taken) {
      // Done, or closed under a waiting reader: the next reader is woken too.
      if (object->serviceState == ODS_SERVICE_COMPLETE || !object->readFlag) {
        SvcSignalEventEx(object->hUsedEvent, object->usedEvent);
        const uint32_t status = object->readFlag ? object->completionStatus : 36;
        PrvUnlockObject(object);
        return status;
      }
      Msg(ODS_TRACE, "Ods: Clt spurious signal on get read buffer");
      PrvUnlockObject(object);
      continue;
    }
    Msg(IOBUFF, kGotUsed, object, taken, file, (unsigned long)line);
    TraceHeader(
        "Ods: Clt get read phyStrId:%ld, logStrId:%ld, compType:%ld, uncSize:%ld, cmpSize:%ld, "
        "offset:%ld",
        taken);
    PrvUnlockObject(object);
    *buffer = taken;
    return 0;
  }
}

uint32_t OdsClsClientPutObjectReadBuffer_Trace(const char* file, uint32_t line,
                                               _tagODSOBJECT* object, _tagSYSIO* buffer) {
  PrvLockObject(object);
  Msg(ODS_TRACE, "Ods: Clt put read buffer");
  // The buffer may return from a connection with another capacity; giving it back restores the
  // data buffer size.
  PrvGiveBackBuffer(file, line, object, buffer);
  PrvUnlockObject(object);
  return 0;
}

uint32_t OdsClsWriteGetBuffer_Trace(const char* file, uint32_t line, _tagODSOBJECT* object,
                                    _tagSYSIO** buffer) {
  for (;;) {
    Wait(object->hUsedEvent, object->usedEvent);
    PrvLockObject(object);
    _tagSYSIO* taken = PrvDequeueBuffer(&object->usedList);
    if (!taken) {
      // Unlike the backup get, this looks at the flags only once the list is empty, so 3085 means
      // that the queued data has all been taken.
      if (uint32_t status = FlagStatus(object)) {
        SvcSignalEventEx(object->hUsedEvent, object->usedEvent);
        PrvUnlockObject(object);
        return status;
      }
      Msg(ODS_TRACE, "Ods: Srv spurious signal on get write buffer");
      PrvUnlockObject(object);
      continue;
    }
    Msg(IOBUFF, kGotUsed, object, taken, file, (unsigned long)line);
    TraceHeader(
        "Ods: Srv get write phyStrId:%ld, logStrId:%ld, compType:%ld, uncSize:%ld, cmpSize:%ld, "
        "offset:%ld",
        taken);
    PrvUnlockObject(object);
    *buffer = taken;
    return 0;
  }
}

uint32_t OdsClsWritePutBuffer_Trace(const char* file, uint32_t line, _tagODSOBJECT* object,
                                    _tagSYSIO* buffer) {
  // Refused before the buffer is taken over, so with this 36 it still belongs to the caller.
  if (object->readFlag) return 36;
  PrvLockObject(object);
  Msg(ODS_TRACE, "Ods: Srv put write buffer");
  PrvGiveBackBuffer(file, line, object, buffer);
  PrvUnlockObject(object);
  return 0;
}

// Gives back the current buffer, and any bytes in it not yet read are dropped.
uint32_t OdsClsWriteFlushData_Trace(const char* file, uint32_t line, _tagODSOBJECT* object) {
  _tagSYSIO* current = object->currentBuffer;
  if (!current) return 0;
  object->currentBuffer = nullptr;
  object->bufferPosition = object->bufferRoom = 0;
  return OdsClsWritePutBuffer_Trace(file, line, object, current);
}

// Fills the destination across as many buffers as it takes. On an error such as 3085 the bytes
// copied before it stay there, but their count is not reported.
uint32_t OdsClsWriteGetData(_tagODSOBJECT* object, uint32_t length, void* destination) {
  auto* to = static_cast<uint8_t*>(destination);
  while (length > 0) {
    if (!object->currentBuffer) {
      _tagSYSIO* next = nullptr;
      if (uint32_t status = OdsClsWriteGetBuffer_Trace(__FILE__, __LINE__, object, &next))
        return status;
      object->currentBuffer = next;
      object->bufferPosition = 0;
      object->bufferRoom = PrvDataHeader(next)->uncompressedSize;
    }
    const uint32_t count = length < object->bufferRoom ? length : object->bufferRoom;
    memcpy(to, PrvPayload(object->currentBuffer) + object->bufferPosition, count);
    object->bufferPosition += count;
    object->bufferRoom -= count;
    to += count;
    length -= count;
    // A used-up buffer goes back at once, even if the request ends exactly here, so the client can
    // refill it. A buffer of length 0 also passes through here and the loop takes the next.
    if (object->bufferRoom == 0) {
      if (uint32_t status = OdsClsWriteFlushData_Trace(__FILE__, __LINE__, object)) return status;
    }
  }
  return 0;
}

// The restore client's counterpart to the driver's get: it waits on the free list, and ends on the
// service state and not on the stop and end flags.
uint32_t PrvClientGetWriteBuffer(_tagODSOBJECT* object, _tagSYSIO** buffer) {
  for (;;) {
    Wait(object->hFreeEvent, object->freeEvent);
    PrvLockObject(object);
    _tagSYSIO* taken = PrvDequeueBuffer(&object->freeList);
    if (!taken) {
      if (object->serviceState == ODS_SERVICE_COMPLETE || !object->writeFlag) {
        SvcSignalEventEx(object->hFreeEvent, object->freeEvent);
        const uint32_t status = object->writeFlag ? object->completionStatus : 36;
        PrvUnlockObject(object);
        return status;
      }
      Msg(CRITICAL, "Ods: Clt spurious signal on get write buffer");
      PrvUnlockObject(object);
      continue;
    }
    Msg(IOBUFF, kGotFree, object, taken, __FILE__, (unsigned long)__LINE__);
    Msg(ODS_TRACE, "Ods: Clt get write buffer");
    PrvUnlockObject(object);
    *buffer = taken;
    return 0;
  }
}

uint32_t PrvClientPutWriteBuffer(_tagODSOBJECT* object, _tagSYSIO* buffer) {
  // Back to the free list; a failed put traces the release.
  auto release = [object](_tagSYSIO* unused, uint32_t status) {
    PrvLockObject(object);
    if (status != 0) Msg(ODS_TRACE, "Ods: Clt release write buffer");
    PrvGiveBackBuffer(__FILE__, __LINE__, object, unused);
    PrvUnlockObject(object);
    return status;
  };
  _tagODSDATAHDR* header = PrvDataHeader(buffer);
  if (header->signature == ODS_DATA_MAGIC_COMPRESSED) {
    _tagSYSIO* plain = nullptr;
    if (uint32_t status = PrvClientGetWriteBuffer(object, &plain)) return release(buffer, status);
    _tagODSDATAHDR* plainHeader = PrvDataHeader(plain);
    *plainHeader = *header;
    plainHeader->signature = ODS_DATA_MAGIC_PLAIN;
    // Goes in as the room of the plain buffer and comes back as the decompressed length, which
    // must match the length in the header or the put fails with 36.
    uint32_t length = ODS_DATA_PAYLOAD_SIZE;
    const uint32_t status =
        SvcDecompressEx(object->hCompression, object->compression, PrvPayload(buffer),
                        header->compressedSize, PrvPayload(plain), &length);
    if (status != 0) {
      release(plain, 0);
      return release(buffer, status);
    }
    if (length != header->uncompressedSize) {
      release(plain, 0);
      return release(buffer, 36);
    }
    plainHeader->uncompressedSize = plainHeader->compressedSize = length;
    release(buffer, 0);
    buffer = plain;
    header = plainHeader;
  }
  TraceHeader(
      "Ods: Clt put write phyStrId:%ld, logStrId:%ld, compType:%ld, uncSize:%ld, cmpSize:%ld, "
      "offset:%ld",
      buffer);
  if (header->logicalStreamId != ODS_LOG_STREAM_ATTRIBUTES) {
    // Data is queued only after this succeeds; it is called before the lock is taken. Attribute
    // buffers do not pass through here.
    if (uint32_t status = PrvDeferredWriteOpen(object)) return release(buffer, status);
    PrvLockObject(object);
    Msg(IOBUFF, kPutUsed, object, buffer, __FILE__, (unsigned long)__LINE__);
    uint32_t status = PrvQueueBuffer(&object->usedList, buffer);
    if (status == 0) SvcSignalEventEx(object->hUsedEvent, object->usedEvent);
    PrvUnlockObject(object);
    return status == 0 ? 0 : release(buffer, status);
  }
  PrvLockObject(object);
  // Attributes never reach the used list: they are copied into the object at their offset under
  // the lock, and the buffer is free again whether or not that worked.
  const uint32_t status = SvcRawWriteToAttributeBuffer(
      &object->attributes, uint32_t(header->offset), header->uncompressedSize, PrvPayload(buffer));
  PrvUnlockObject(object);
  return release(buffer, status);
}
