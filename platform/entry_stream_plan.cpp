/*
 * Turns one host entry into an ordered run of backup streams, each added as a header with its
 * bytes held in memory or named as a range of an open descriptor. PlanEntryStreams calls the
 * helpers one after another and returns at the first error, so streams added before a failure stay
 * in the sequence. The main data is passed on as descriptor, offset and length, which is why the
 * descriptor has to stay open as long as the sequence is used.
 */
#include "platform/entry_stream_plan.h"

#include <errno.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <vector>

#include "platform/backup_layout.h"
#include "platform/backup_streams.h"
#include "platform/data_ranges.h"
#include "platform/file_security.h"
#include "platform/file_system.h"
#include "platform/host_error.h"
#include "platform/little_endian.h"
#include "platform/named_streams.h"
#include "platform/ntfs_image.h"
#include "platform/reparse_data.h"

namespace platform {

const char kNtfsObjectIdName[] = "system.ntfs_object_id";

namespace {

// Ranges are offset and length pairs and must ascend, since only the end of the last one is
// compared with the size. With size 100000 and ranges (0, 4096) and (65536, 4096), two blocks of
// size 4104 are added, then end is 69632 and a block of size 8 carries the offset 100000.
void PlanSparseData(int fd, uint64_t size, const std::vector<std::pair<uint64_t, uint64_t>>& ranges,
                    StreamSequence* streams) {
  streams->Add(StreamHeaderBytes(BACKUP_DATA, STREAM_SPARSE_ATTRIBUTE, 0, u""), "");
  uint64_t end = 0;
  for (const auto& range : ranges) {
    std::string offset(8, '\0');
    Put64(reinterpret_cast<uint8_t*>(&offset[0]), range.first);
    // The declared size counts the 8 offset bytes that go ahead of the range's data.
    streams->Add(StreamHeaderBytes(BACKUP_SPARSE_BLOCK, 0, 8 + range.second, u""), offset, fd,
                 range.first, range.second);
    end = range.first + range.second;
  }
  // A trailing hole: a block of the file's length without data.
  if (end < size) {
    std::string offset(8, '\0');
    Put64(reinterpret_cast<uint8_t*>(&offset[0]), size);
    streams->Add(StreamHeaderBytes(BACKUP_SPARSE_BLOCK, 0, 8, u""), offset);
  }
}

uint32_t PlanData(int fd, const std::string& hostPath, const struct stat& st,
                  StreamSequence* streams) {
  // A folder or link has no main data; its other streams are still planned by the caller.
  if (!S_ISREG(st.st_mode)) return ERROR_SUCCESS;
  uint32_t attributes = 0;
  uint32_t error = HostAttributes(hostPath, &attributes);
  if (error) return error;
  const uint64_t size = uint64_t(st.st_size);
  if (attributes & FILE_ATTRIBUTE_SPARSE_FILE) {
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    error = DataRanges(fd, hostPath, size, &ranges);
    if (error) return error;
    PlanSparseData(fd, size, ranges, streams);
    return ERROR_SUCCESS;
  }
  // An empty file still gets its data header, with size 0.
  streams->Add(StreamHeaderBytes(BACKUP_DATA, 0, size, u""), "", fd, 0, size);
  return ERROR_SUCCESS;
}

uint32_t PlanObjectId(const std::string& hostPath, StreamSequence* streams) {
  if (!IsOnNtfsImage(hostPath)) return ERROR_SUCCESS;
  char id[64];
  // Reads the attribute of a link itself, not of its target. A value longer than the buffer fails
  // with ERANGE and is returned as an error, not cut short.
  const ssize_t n = lgetxattr(hostPath.c_str(), kNtfsObjectIdName, id, sizeof id);
  if (n < 0) return errno == ENODATA ? ERROR_SUCCESS : Win32ErrorFromErrno(errno);
  if (n > 0)
    streams->Add(StreamHeaderBytes(BACKUP_OBJECT_ID, 0, uint64_t(n), u""),
                 std::string(id, size_t(n)));
  return ERROR_SUCCESS;
}

}  // namespace

uint32_t PlanNamedStreams(const std::string& hostPath, StreamSequence* streams) {
  std::vector<std::string> names;
  uint32_t error = ListNamedStreams(hostPath, &names);
  if (error) return error;
  for (const std::string& name : names) {
    int fd = -1;
    std::string data;
    // The data comes back as a descriptor or, with fd left at -1, as bytes in memory.
    error = OpenNamedStreamData(hostPath, name, &fd, &data);
    if (error == ERROR_FILE_NOT_FOUND) continue;  // removed meanwhile
    if (error) return error;
    const std::u16string headerName = NamedStreamHeaderName(name);
    if (fd < 0) {
      // Built before the next line gives data away, because the header needs its size.
      std::string header = StreamHeaderBytes(BACKUP_ALTERNATE_DATA, 0, data.size(), headerName);
      streams->Add(std::move(header), std::move(data));
      continue;
    }
    // Handed over before fstat, so the early return below has no descriptor to close.
    streams->Own(fd);
    struct stat st;
    if (fstat(fd, &st) != 0) return Win32ErrorFromErrno(errno);
    const uint64_t size = uint64_t(st.st_size);
    streams->Add(StreamHeaderBytes(BACKUP_ALTERNATE_DATA, 0, size, headerName), "", fd, 0, size);
  }
  return ERROR_SUCCESS;
}

uint32_t PlanEntryStreams(int fd, const std::string& hostPath, bool processSecurity,
                          StreamSequence* streams) {
  struct stat st;
  if (lstat(hostPath.c_str(), &st) != 0) return Win32ErrorFromErrno(errno);
  uint32_t error = ERROR_SUCCESS;
  if (processSecurity) {
    std::string descriptor;
    error = ReadFileSecurity(hostPath, &descriptor);
    if (error) return error;
    std::string header = StreamHeaderBytes(BACKUP_SECURITY_DATA, 0, descriptor.size(), u"");
    streams->Add(std::move(header), std::move(descriptor));
  }
  if ((error = PlanData(fd, hostPath, st, streams))) return error;
  if ((error = PlanNamedStreams(hostPath, streams))) return error;
  // Links, planted data and folder mount points alike.
  std::vector<uint8_t> reparse;
  error = ReadReparseData(hostPath, &reparse);
  if (error == ERROR_SUCCESS)
    streams->Add(StreamHeaderBytes(BACKUP_REPARSE_DATA, 0, reparse.size(), u""),
                 std::string(reparse.begin(), reparse.end()));
  else if (error != ERROR_NOT_A_REPARSE_POINT)
    return error;
  return PlanObjectId(hostPath, streams);
}

}  // namespace platform
