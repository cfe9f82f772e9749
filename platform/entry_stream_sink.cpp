/*
 * Applies a backup layout to one host entry as it arrives: Begin for a stream's header, Data for
 * its bytes in pieces of whatever length, then End. Begin picks target_ from the stream id, and
 * that choice steers Data and End. Main data and sparse blocks are written straight to fd_ at at_,
 * a named stream goes through its own writer, and the small streams are gathered and stored whole
 * at End. The header of the main data has to come before the sparse blocks, because it sets the
 * file's length anew.
 */
#include "platform/entry_stream_sink.h"

#include <errno.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "platform/backup_streams.h"
#include "platform/entry_stream_plan.h"
#include "platform/file_security.h"
#include "platform/file_system.h"
#include "platform/host_error.h"
#include "platform/little_endian.h"
#include "platform/ntfs_image.h"
#include "platform/reparse_data.h"

namespace platform {
namespace {

// No security descriptor or object id comes near this.
const uint64_t kMaxSmallStream = 65536;

uint32_t Truncate(int fd, uint64_t size) {
  return ftruncate(fd, off_t(size)) == 0 ? ERROR_SUCCESS : Win32ErrorFromErrno(errno);
}

}  // namespace

uint32_t EntryStreamSink::Begin(const StreamHeader& header, const std::u16string& name) {
  // gathered_ must start empty, as its length tells how much of a sparse block's offset has
  // arrived. A writer left from a stream that never reached End is dropped without Commit.
  gathered_.clear();
  named_.reset();
  switch (header.id) {
    case BACKUP_DATA:
      target_ = Target::Data;
      at_ = 0;
      if (header.attributes & STREAM_SPARSE_ATTRIBUTE) {
        // The blocks that follow carry the data; the rest stays holes.
        if (!IsOnNtfsImage(hostPath_)) {
          const uint32_t error = AddAttributeBits(hostPath_, FILE_ATTRIBUTE_SPARSE_FILE);
          if (error) return error;
        }
        // Cutting the old contents to nothing makes the ranges that no block covers read as zeros.
        return Truncate(fd_, 0);
      }
      // Sets the final length at once, so an older, longer file keeps no tail.
      return Truncate(fd_, header.size);
    case BACKUP_SPARSE_BLOCK:
      if (header.size < 8) return ERROR_INVALID_DATA;
      target_ = Target::SparseBlock;
      return ERROR_SUCCESS;
    case BACKUP_SECURITY_DATA:
      if (header.size > kMaxSmallStream) return ERROR_INVALID_DATA;
      // Skip accepts the bytes and drops them, so the streams after it are still applied.
      target_ = processSecurity_ ? Target::Security : Target::Skip;
      return ERROR_SUCCESS;
    case BACKUP_ALTERNATE_DATA: {
      std::string streamName;
      if (!NamedStreamOfHeaderName(name, &streamName)) return ERROR_INVALID_NAME;
      target_ = Target::Named;
      return OpenNamedStream(hostPath_, streamName, header.size, &named_);
    }
    case BACKUP_REPARSE_DATA:
      if (header.size > MAXIMUM_REPARSE_DATA_BUFFER_SIZE) return ERROR_INVALID_DATA;
      target_ = Target::Reparse;
      return ERROR_SUCCESS;
    case BACKUP_OBJECT_ID:
      // Only an NTFS volume keeps object ids.
      if (!IsOnNtfsImage(hostPath_)) return ERROR_NOT_SUPPORTED;
      if (header.size > kMaxSmallStream) return ERROR_INVALID_DATA;
      target_ = Target::ObjectId;
      return ERROR_SUCCESS;
    default:
      return ERROR_NOT_SUPPORTED;
  }
}

// pwrite may take fewer bytes than asked, so the loop goes on with the rest. at_ is kept between
// calls, and the next piece of the stream continues there.
uint32_t EntryStreamSink::WriteAt(const uint8_t* data, uint32_t length) {
  while (length > 0) {
    const ssize_t n = pwrite(fd_, data, length, off_t(at_));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Win32ErrorFromErrno(errno);
    data += n;
    length -= uint32_t(n);
    at_ += uint64_t(n);
  }
  return ERROR_SUCCESS;
}

uint32_t EntryStreamSink::Gather(const uint8_t* data, uint32_t length, uint64_t limit) {
  // Checked before appending, so a refused piece leaves gathered_ as it was.
  if (gathered_.size() + length > limit) return ERROR_INVALID_DATA;
  gathered_.append(reinterpret_cast<const char*>(data), length);
  return ERROR_SUCCESS;
}

uint32_t EntryStreamSink::Data(const uint8_t* data, uint32_t length) {
  switch (target_) {
    case Target::Skip:
      return ERROR_SUCCESS;
    case Target::Data:
      return WriteAt(data, length);
    case Target::SparseBlock: {
      // The block's 8-byte offset first, then its bytes.
      const uint32_t head =
          uint32_t(std::min<size_t>(8 - std::min<size_t>(gathered_.size(), 8), length));
      // If the block arrives as 5 and then 100 bytes, head is 5 and then 3; the second call
      // completes the offset and writes the remaining 97 bytes there. Until the offset is
      // complete, nothing is left over for WriteAt.
      if (head > 0) {
        gathered_.append(reinterpret_cast<const char*>(data), head);
        if (gathered_.size() == 8) at_ = Get64(reinterpret_cast<const uint8_t*>(gathered_.data()));
      }
      return WriteAt(data + head, length - head);
    }
    case Target::Named:
      return named_->Append(data, length);
    case Target::Security:
    case Target::Reparse:
    case Target::ObjectId:
      return Gather(data, length, kMaxSmallStream);
  }
  return ERROR_SUCCESS;
}

uint32_t EntryStreamSink::End() {
  switch (target_) {
    case Target::Skip:
    case Target::Data:
      return ERROR_SUCCESS;
    case Target::SparseBlock: {
      // A block without data gives the file's length (a trailing hole).
      struct stat st;
      if (fstat(fd_, &st) != 0) return Win32ErrorFromErrno(errno);
      // Only ever lengthens the file: at offset 100000 a file of 69632 bytes grows to 100000,
      // while after a block with data the file already reaches at_.
      return uint64_t(st.st_size) < at_ ? Truncate(fd_, at_) : ERROR_SUCCESS;
    }
    case Target::Named: {
      const uint32_t error = named_->Commit();
      named_.reset();
      return error;
    }
    case Target::Security:
      return WriteFileSecurity(hostPath_, gathered_);
    case Target::Reparse:
      return StoreReparseData(hostPath_, std::vector<uint8_t>(gathered_.begin(), gathered_.end()));
    case Target::ObjectId:
      if (lsetxattr(hostPath_.c_str(), kNtfsObjectIdName, gathered_.data(), gathered_.size(), 0) !=
          0)
        return Win32ErrorFromErrno(errno);
      return ERROR_SUCCESS;
  }
  return ERROR_SUCCESS;
}

}  // namespace platform
