// The buffer calls of class drivers on an open object (backup: Read*,
// restore: Write*) and the client get and put of the read and write
// commands. The _Trace forms take the caller's source position for the
// IOBUFF trace.
#pragma once

#include <cstdint>

#include "ods/client/ods_commands.h"
#include "ods/service/class_driver.h"

enum : uint32_t {
  ODS_DATA_MAGIC_PLAIN = 0x55544144,       // "DATU"
  ODS_DATA_MAGIC_COMPRESSED = 0x43544144,  // "DATC"
  ODS_DATA_BUFFER_SIZE = 1048712,
  ODS_DATA_PAYLOAD_SIZE = 1048576,
  ODS_LOG_STREAM_ATTRIBUTES = 0,
  ODS_LOG_STREAM_DATA = 1,
};

SVCAPI uint32_t OdsClsReadGetBuffer_Trace(const char* file, uint32_t line, _tagODSOBJECT* object,
                                          _tagSYSIO** buffer);
SVCAPI uint32_t OdsClsReadPutBuffer_Trace(const char* file, uint32_t line, _tagODSOBJECT* object,
                                          _tagSYSIO* buffer);
SVCAPI uint32_t OdsClsReadReleaseBuffer_Trace(const char* file, uint32_t line,
                                              _tagODSOBJECT* object, _tagSYSIO* buffer);
SVCAPI uint32_t OdsClsReadPutData(_tagODSOBJECT* object, uint32_t streamType, uint32_t length,
                                  const void* bytes);
SVCAPI uint32_t OdsClsReadFlushData_Trace(const char* file, uint32_t line, _tagODSOBJECT* object);
SVCAPI uint32_t OdsClsReadPutAttributes(_tagODSOBJECT* object);
SVCAPI uint32_t OdsClsClientGetObjectReadBuffer_Trace(const char* file, uint32_t line,
                                                      _tagODSOBJECT* object, _tagSYSIO** buffer);
SVCAPI uint32_t OdsClsClientPutObjectReadBuffer_Trace(const char* file, uint32_t line,
                                                      _tagODSOBJECT* object, _tagSYSIO* buffer);
SVCAPI uint32_t OdsClsWriteGetBuffer_Trace(const char* file, uint32_t line, _tagODSOBJECT* object,
                                           _tagSYSIO** buffer);
SVCAPI uint32_t OdsClsWritePutBuffer_Trace(const char* file, uint32_t line, _tagODSOBJECT* object,
                                           _tagSYSIO* buffer);
SVCAPI uint32_t OdsClsWriteGetData(_tagODSOBJECT* object, uint32_t length, void* destination);
SVCAPI uint32_t OdsClsWriteFlushData_Trace(const char* file, uint32_t line, _tagODSOBJECT* object);
SVCAPI uint32_t OdsClsCheckObjectFlags(_tagODSOBJECT* object);

// The write command's side: a free buffer for the request, and the
// request buffer handed on (always taken: on failure it is freed again).
uint32_t PrvClientGetWriteBuffer(_tagODSOBJECT* object, _tagSYSIO** buffer);
uint32_t PrvClientPutWriteBuffer(_tagODSOBJECT* object, _tagSYSIO* buffer);

// Back to the free list, at the data buffer size, with its signal; the
// caller holds the object lock.
void PrvGiveBackBuffer(const char* file, uint32_t line, _tagODSOBJECT* object, _tagSYSIO* buffer);

// The data header and payload of a data buffer.
_tagODSDATAHDR* PrvDataHeader(_tagSYSIO* buffer);
uint8_t* PrvPayload(_tagSYSIO* buffer);
