/*
 * Keeps one file handle with a current offset and turns failures of the file API into YError,
 * mostly through Check. Open stores the handle that reads, writes and length calls then use; Close
 * sets it back to 0, which means closed. The forms without an offset argument pass m_offset to
 * those with one and advance it afterwards. GetContents and PutContents run open, transfer and
 * close on a local YFile.
 */
#include "sup++/file/y_file.h"

#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"
#include "sup/config/path_map.h"
#include "sup/core/status.h"
#include "sup/file/file_api.h"
#include "sup/file/file_copy.h"
#include "sup/trace/trace.h"

namespace TQ {

namespace {

const char kSource[] = "sup++\\YFileBase";
const char kBufferName[] = "Sup++: General purpose YFile buffer";
constexpr uint32_t kModeRead = 5;
constexpr uint32_t kModeWrite = 2;
// 2147 is 2048 + 64 + 32 + 3, so it carries bit 0x20 and Open retries after a failure; 2159
// carries it too, while 5, 2 and 2063 do not.
constexpr uint32_t kModeCreate = 2147;
constexpr uint32_t kModeContents = 2063;
constexpr uint32_t kModePutContents = 2159;

// Callers pass their own __LINE__ and function name, since taken here they would name this helper
// for every failure.
void Check(uint32_t status, uint32_t level, uint32_t line, const char* function) {
  if (status != SVC_OK) YRaise(level, status, YERROR_KIND_STATUS, line, kSource, function);
}

}  // namespace

YFileBase::YFileBase() : YBase("YFile", true), m_buffer(kBufferName) {}

YFileBase::YFileBase(const YFileBase& other)
    : YBase(other), m_handle(other.m_handle), m_offset(other.m_offset), m_buffer(other.m_buffer) {}

YFileBase& YFileBase::operator=(const YFileBase& other) {
  if (this == &other) return *this;
  YBase::operator=(other);
  m_handle = other.m_handle;
  m_offset = other.m_offset;
  m_buffer = other.m_buffer;
  return *this;
}

YFileBase::~YFileBase() = default;

void YFileBase::Close() {
  if (m_handle == 0) return;
  // Check throws on failure, so the handle is cleared only after a successful close and Close can
  // be tried again.
  Check(SvcCloseFile(m_handle), CRITICAL, __LINE__, "TQ::YFileBase::Close");
  m_handle = 0;
}

void YFileBase::Open(const YString& path, uint32_t mode) {
  const char kFunction[] = "TQ::YFileBase::Open";
  Close();
  uint64_t handle = 0;
  uint32_t status = SvcOpenFile(0, path.c_str(), mode, &handle);
  if (status != SVC_OK && (mode & FILE_MODE_OPEN_ALWAYS)) {
    // Built but not thrown: the retry overwrites status, so the first failure is traced here
    // before it is lost.
    YError first(SUP_EXC, status, YERROR_KIND_STATUS, __LINE__, kSource, kFunction, nullptr);
    first.SetInfo(YVariant(path.c_str()));
    Msg(SUP_EXC, "%s", first.what());
    SvcDeleteFile(0, path.c_str());
    SvcCreateDirectory(0, path.c_str(), 0);
    status = SvcOpenFile(0, path.c_str(), mode, &handle);
  }
  if (status != SVC_OK)
    YRaiseInfo(SUP_EXC, status, YERROR_KIND_STATUS, __LINE__, kSource, kFunction, path.c_str());
  m_handle = handle;
  m_offset = 0;
}

void YFileBase::OpenForRead(const YString& path) { Open(path, kModeRead); }
void YFileBase::OpenForWrite(const YString& path) { Open(path, kModeWrite); }
void YFileBase::Create(const YString& path) { Open(path, kModeCreate); }

void YFileBase::Read(uint32_t length, void* buffer) {
  Read(m_offset, length, buffer);
  // Reached only when the read did not throw: from offset 100, reading 50 bytes leaves 150, a
  // failed read 100.
  m_offset += length;
}

void YFileBase::Read(const uint64_t& offset, uint32_t length, void* buffer) const {
  if (!buffer) {
    // The buffer is enlarged but not shrunk here, so GetBuffer may hold bytes past length that
    // this read did not set.
    if (m_buffer.Size() < length) m_buffer.Resize(length, false);
    buffer = m_buffer.GetVoidPtr();
  }
  Check(SvcReadFile(m_handle, offset, length, buffer), SUP_EXC, __LINE__, "TQ::YFileBase::Read");
}

void YFileBase::Write(uint32_t length, const void* buffer) {
  Write(m_offset, length, buffer);
  m_offset += length;
}

void YFileBase::Write(const uint64_t& offset, uint32_t length, const void* buffer) const {
  Check(SvcWriteFile(m_handle, offset, length, buffer), SUP_EXC, __LINE__, "TQ::YFileBase::Write");
}

uint32_t YFileBase::ReadEx(uint32_t length, void* buffer) {
  const uint32_t count = ReadEx(m_offset, length, buffer);
  // Advances by the count done, not the count asked for: 20 of 50 bytes read at offset 100 give
  // 120.
  m_offset += count;
  return count;
}

uint32_t YFileBase::ReadEx(const uint64_t& offset, uint32_t length, void* buffer) const {
  const bool own = buffer == nullptr;
  if (own) {
    m_buffer.Grow(length);
    buffer = m_buffer.GetVoidPtr();
  }
  uint32_t count = length;
  Check(SvcReadFileEx(m_handle, offset, &count, buffer), SUP_EXC, __LINE__,
        "TQ::YFileBase::ReadEx");
  if (own && m_buffer.Size() < count) m_buffer.Resize(count, false);
  return count;
}

uint32_t YFileBase::WriteEx(uint32_t length, const void* buffer) {
  const uint32_t count = WriteEx(m_offset, length, buffer);
  m_offset += count;
  return count;
}

uint32_t YFileBase::WriteEx(const uint64_t& offset, uint32_t length, const void* buffer) const {
  uint32_t count = length;
  Check(SvcWriteFileEx(m_handle, offset, &count, buffer), SUP_EXC, __LINE__,
        "TQ::YFileBase::WriteEx");
  return count;
}

void YFileBase::SetLength(const uint64_t& length) {
  Check(SvcSetEndOfFile(m_handle, length), CRITICAL, __LINE__, "TQ::YFileBase::SetLength");
}

uint64_t YFileBase::GetLength() const {
  uint64_t length = 0;
  Check(SvcGetFileLength(m_handle, &length), CRITICAL, __LINE__, "TQ::YFileBase::GetLength");
  return length;
}

uint64_t YFileBase::GetOffset() const {
  // Close leaves m_offset unchanged, so without this test a closed object would report the offset
  // of its last file.
  if (m_handle == 0) Check(SVC_BAD_ARGUMENT, SUP_EXC, __LINE__, "TQ::YFileBase::GetOffset");
  return m_offset;
}

YFileBase::operator uint64_t() const { return m_handle; }

void YFileBase::Copy(const YFileBase& source, const uint64_t& offset, uint32_t length) {
  if (m_buffer.Size() < length) m_buffer.Resize(length, false);
  // The bytes go straight into this object's buffer, and neither file's current offset is used or
  // moved.
  source.Read(offset, length, m_buffer.GetVoidPtr());
  Write(offset, length, m_buffer.GetVoidPtr());
}

const YHeapPtr<unsigned char>& YFileBase::GetBuffer() const { return m_buffer; }

void YFileBase::Flush() {
  Check(SvcFlushFile(m_handle), CRITICAL, __LINE__, "TQ::YFileBase::Flush");
}

bool YFileBase::DoesFileExist(const YString& path) {
  // Any status but SVC_OK gives false, so a failed query looks like a missing file.
  return SvcDoesFileExist(0, path.c_str()) == SVC_OK;
}

void YFileBase::CopyFileW(const YString& source, const YString& target) {
  Check(SvcCopyFile(0, source.c_str(), 0, target.c_str()), SUP_EXC, __LINE__,
        "TQ::YFileBase::CopyFileW");
}

void YFileBase::DeleteFileW(const YString& path) {
  Check(SvcDeleteFile(0, path.c_str()), SUP_EXC, __LINE__, "TQ::YFileBase::DeleteFileW");
}

void YFileBase::GetContents(const YString& path, YHeapPtr<unsigned char>& data) {
  YFile file(path, kModeContents);
  const uint64_t length = file.GetLength();
  // Read takes a 32-bit length, so a file of 4294967296 bytes is refused here; the cast below
  // would turn its length into 0.
  if (length > UINT32_MAX) Check(SVC_BAD_ARGUMENT, SUP_EXC, __LINE__, "TQ::YFileBase::Read");
  data.Resize(static_cast<uint32_t>(length), false);
  file.Read(static_cast<uint32_t>(length), data.GetVoidPtr());
  file.Close();
}

void YFileBase::PutContents(const YString& path, const YString& text) {
  PutContents(path, static_cast<uint32_t>(text.size() + 1), text.c_str());
}

void YFileBase::PutContents(const YString& path, uint32_t length, const void* data) {
  YFile file(path, kModePutContents);
  file.Write(length, data);
  // Closed explicitly so that a failure reaches the caller, because the destructor of YFile would
  // swallow it.
  file.Close();
}

YFile::YFile(const YString& path, uint32_t mode) { Open(path, mode); }

YFile::~YFile() {
  try {
    Close();
  } catch (const YError&) {
    // Traced when raised; a destructor cannot report it further.
  }
}

}  // namespace TQ
