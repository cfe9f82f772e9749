// Copies between open files (plain, or expanding a "CFSZ" stream of
// compressed blocks), and copies of files and directory trees by path.
//
// The copy loop never reads or writes itself: it calls a transfer with a
// direction (1 read, 2 write) and five variants: 0 the FILE handle (type
// 14), 1 the 64-bit file offset (type 6), 2 a pointer to the byte count
// (type 104; in: wanted or to write, out: done), 3 the transfer buffer
// (type 107), 4 (read only) a pointer to the count placed in the buffer
// for the following write (type 104). Offsets are kept in 64 bits, so a
// whole-file copy of 4 GiB or more is complete; explicit lengths are
// 32-bit, 0xFFFFFFFF meaning up to the end of the source.
//
// Status codes: 18 an explicit length not reached, an expanding read asked
// for fewer than 16384 bytes, or a compressed block longer than 32768; 19
// fewer bytes written than read; 36 an unknown direction; 179 a block that
// does not begin with "CFSZ"; the file API's and memory codes passed on.
#pragma once

#include "sup/core/sup_types.h"

enum : uint32_t {
  SVC_COPY_READ = 1,
  SVC_COPY_WRITE = 2,
  SVC_COPY_TO_END = 0xFFFFFFFF,
  SVC_COPY_BUFFER_SIZE = 512 * 1024,
  SVC_COPY_BAD_MAGIC = 179,
};

typedef uint32_t (*SVC_COPY_TRANSFER)(uint32_t direction, _tagVariant* arguments, void* context);

// The copy loop over a 512 KiB buffer "Sup: File Copy Buffer".
SVCAPI uint32_t SvcCopyFileToFileExEx(uint64_t source, uint32_t sourceOffset, uint64_t target,
                                      uint32_t targetOffset, uint32_t length,
                                      SVC_COPY_TRANSFER transfer, void* context);
// The loop with the plain transfer (SvcReadFileEx / SvcWriteFileEx).
SVCAPI uint32_t SvcCopyFileToFileEx(uint64_t source, uint32_t sourceOffset, uint64_t target,
                                    uint32_t targetOffset, uint32_t length);
// The whole source from offset 0 to the target at offset 0.
SVCAPI uint32_t SvcCopyFileToFile(uint64_t source, uint64_t target);
// The loop with the expanding transfer; length counts source bytes.
SVCAPI uint32_t SvcCopyAndDecompressFileToFileEx(uint64_t source, uint32_t sourceOffset,
                                                 uint64_t target, uint32_t targetOffset,
                                                 uint32_t length);
// The plain transfer, for callers that build their own loop around it.
SVCAPI uint32_t PrvPlainCopyTransfer(uint32_t direction, _tagVariant* arguments, void* context);

// Copies source to target (expand: through the expanding transfer). The
// source may be on a peer (a non-zero source connection); the target must
// be local (105 otherwise). The copy goes to a temporary name beside the
// target, which replaces the target only after a whole copy: a failure
// removes the temporary file and leaves an old target as it was. Missing
// parent directories of the target are created.
SVCAPI uint32_t SvcCopyFileEx(uint64_t sourceConnection, uint32_t sourceIndex,
                              const char* sourceName, uint64_t targetConnection,
                              uint32_t targetIndex, const char* targetName, uint32_t expand);
SVCAPI uint32_t SvcCopyFile(uint32_t sourceIndex, const char* sourceName, uint32_t targetIndex,
                            const char* targetName);

// Called before each entry of a directory copy; non-zero stops the copy.
typedef uint32_t (*SVC_COPY_ENTRY_CALLBACK)(const char* sourcePath, const char* targetPath,
                                            void* context);
enum : uint32_t { SVC_COPY_RECURSIVE = 0x1 };
// Copies the entries of a directory that match patterns (flag bit 0: the
// whole tree) below the target directory, which is created. The first
// failing entry stops the copy; it is traced and its status returned.
SVCAPI uint32_t SvcCopyDirectoryEx(uint32_t sourceIndex, const char* sourceDirectory,
                                   uint32_t targetIndex, const char* targetDirectory,
                                   const char* patterns, uint32_t flags,
                                   SVC_COPY_ENTRY_CALLBACK onEntry, void* context);
SVCAPI uint32_t SvcCopyDirectory(uint32_t sourceIndex, const char* sourceDirectory,
                                 uint32_t targetIndex, const char* targetDirectory, uint32_t flags);
