/*
 * Keeps a block of stream data in a session-layer buffer: a head of 136 bytes, then the data, with
 * the sizes and the stream id read and written in place through a struct laid over the head.
 * SetData and AppendData check their arguments, note where the source lies, grow the block and
 * only then copy, because growing may move the block. AppendData takes the compressed size in the
 * head as its write position. m_owned decides whether the destructor and Allocate release the
 * block.
 */
#include "sup++/net/y_io_buffer.h"

#include <cstddef>
#include <cstring>
#include <utility>

#include "sup++/core/y_error.h"
#include "sup/core/status.h"

namespace TQ {

namespace {

const char kSource[] = "sup++\\YIoBuffer";
const char kClassTag[] = "YIoBuffer";
constexpr uint32_t kTimerInterval = 5000;
// The largest data size that still fits in 32 bits once the head is added: 4294967295 - 136 =
// 4294967159.
constexpr uint32_t kMaxDataSize = 0xFFFFFFFFu - YIoBuffer::HEAD_SIZE;

// The head of an object data stream buffer, from the buffer's prefix to the
// end of the data header; only the fields this class keeps are named.
struct DataHead {
  uint8_t packet[104];  // prefix, command header, object handle, reserved
  uint32_t dataMagic;
  uint32_t logStrId;
  uint32_t phyStrId;
  uint32_t compType;
  uint32_t cmpSize;
  uint32_t uncSize;
  uint64_t offset;
};
// Head casts raw buffer memory to this struct, so a shifted field would silently read the wrong
// bytes; the asserts stop the build instead.
static_assert(sizeof(DataHead) == YIoBuffer::HEAD_SIZE, "the data begins at byte 136");
static_assert(offsetof(DataHead, logStrId) == 108, "logical stream id at 108");
static_assert(offsetof(DataHead, cmpSize) == 120, "compressed size at 120");
static_assert(offsetof(DataHead, uncSize) == 124, "uncompressed size at 124");

DataHead* Head(_tagSYSIO* buffer) { return reinterpret_cast<DataHead*>(buffer); }

constexpr size_t kOutside = ~size_t{0};

// Where p lies in the buffer's block, or kOutside: data taken from the
// buffer itself must be found again after a resize has moved the block.
size_t OffsetIn(const _tagSYSIO* buffer, const void* p) {
  const uintptr_t begin = reinterpret_cast<uintptr_t>(buffer);
  const uintptr_t at = reinterpret_cast<uintptr_t>(p);
  // The test at < begin comes first so that the subtraction cannot wrap. Addresses are compared as
  // integers because p may belong to an unrelated object.
  if (buffer == nullptr || at < begin || at - begin >= sizeof(_tagSYSIO) + buffer->capacity)
    return kOutside;
  return at - begin;
}

// Turns the noted place back into a pointer: data found 200 bytes into the old block is read 200
// bytes into the present one, while outside data keeps its own address.
const unsigned char* Rebase(const _tagSYSIO* buffer, size_t offset, const void* p) {
  if (offset == kOutside) return static_cast<const unsigned char*>(p);
  return reinterpret_cast<const unsigned char*>(buffer) + offset;
}

}  // namespace

YIoBuffer::YIoBuffer() : YIoBuffer(DEFAULT_SIZE) {}

// m_buffer and m_owned must be set before the body runs, since Allocate reads both to decide
// whether an older buffer has to be released.
YIoBuffer::YIoBuffer(uint32_t capacity)
    : YBase(kClassTag, true),
      m_timer(kTimerInterval, kClassTag),
      m_buffer(nullptr),
      m_offset(0),
      m_owned(false) {
  Allocate(capacity);
}

YIoBuffer::~YIoBuffer() {
  m_timer.Stop();
  if (m_buffer != nullptr && m_owned) {
    SvcReleaseIOBuffer(m_buffer);
    m_owned = false;
  }
}

// Works on a local pointer, so a failed allocation throws with the present buffer and flag
// untouched. A borrowed buffer is let go without being released.
void YIoBuffer::Allocate(uint32_t capacity) {
  _tagSYSIO* buffer = nullptr;
  const uint32_t status = SvcAllocateIOBuffer(0, capacity, &buffer);
  if (status != SVC_OK) YRaise(CRITICAL, status, 0, __LINE__, kSource, "TQ::YIoBuffer::Allocate");
  if (m_buffer != nullptr && m_owned) SvcReleaseIOBuffer(m_buffer);
  m_buffer = buffer;
  m_owned = true;
}

void YIoBuffer::CheckBuffer(uint32_t line, const char* function) const {
  if (m_buffer == nullptr) YRaise(CRITICAL, SVC_BAD_ARGUMENT, 0, line, kSource, function);
}

uint32_t YIoBuffer::GetLogicalStreamId() const {
  CheckBuffer(__LINE__, "TQ::YIoBuffer::GetLogicalStreamId");
  return Head(m_buffer)->logStrId;
}

void YIoBuffer::SetLogicalStreamId(uint32_t id) {
  CheckBuffer(__LINE__, "TQ::YIoBuffer::SetLogicalStreamId");
  Head(m_buffer)->logStrId = id;
}

uint32_t YIoBuffer::GetCmpSize() const {
  CheckBuffer(__LINE__, "TQ::YIoBuffer::GetCmpSize");
  return Head(m_buffer)->cmpSize;
}

uint32_t YIoBuffer::GetUncSize() const {
  CheckBuffer(__LINE__, "TQ::YIoBuffer::GetUncSize");
  return Head(m_buffer)->uncSize;
}

void YIoBuffer::Resize(uint32_t dataSize, uint32_t line, const char* function) {
  if (dataSize > kMaxDataSize) YRaise(CRITICAL, SVC_BAD_ARGUMENT, 0, line, kSource, function);
  // Has to be read before the call, which fills in m_buffer when it was null. A borrowed buffer
  // that grows stays borrowed.
  const bool allocates = m_buffer == nullptr;
  const uint32_t status = SvcResizeIOBuffer(0, dataSize + HEAD_SIZE, &m_buffer);
  if (status != SVC_OK) YRaise(CRITICAL, status, 0, line, kSource, function);
  // Nothing else would ever release a buffer the resize allocated.
  if (allocates) m_owned = true;
}

// Resize may throw, so the head is written only after it; SetSize(500, 0) then records 500 for
// both sizes.
void YIoBuffer::SetSize(uint32_t cmpSize, uint32_t uncSize) {
  Resize(cmpSize, __LINE__, "TQ::YIoBuffer::SetSize");
  DataHead* head = Head(m_buffer);
  head->cmpSize = cmpSize;
  head->uncSize = uncSize != 0 ? uncSize : cmpSize;
}

void YIoBuffer::SetData(const void* data, uint32_t length, uint32_t uncSize,
                        uint32_t logicalStreamId) {
  if (data == nullptr && length != 0)
    YRaise(CRITICAL, SVC_BAD_ARGUMENT, 0, __LINE__, kSource, "TQ::YIoBuffer::SetData");
  // SetSize could make a missing buffer, but SetData demands one that already exists.
  CheckBuffer(__LINE__, "TQ::YIoBuffer::SetData");
  const size_t at = OffsetIn(m_buffer, data);
  SetSize(length, uncSize);
  SetLogicalStreamId(logicalStreamId);
  // memmove, because the source may overlap the data area when it comes from this same buffer.
  if (length != 0) memmove(GetDataPtr(), Rebase(m_buffer, at, data), length);
}

void YIoBuffer::AppendData(const void* data, uint32_t length, uint32_t uncSize,
                           uint32_t logicalStreamId) {
  const char kFunction[] = "TQ::YIoBuffer::AppendData";
  // GetLogicalStreamId also throws when there is no buffer, so the steps below can rely on one.
  if (logicalStreamId != GetLogicalStreamId())
    YRaise(CRITICAL, SVC_BAD_ARGUMENT, 0, __LINE__, kSource, kFunction);
  if (data == nullptr && length != 0)
    YRaise(CRITICAL, SVC_BAD_ARGUMENT, 0, __LINE__, kSource, kFunction);
  const uint32_t oldSize = GetCmpSize();
  // The first half guards the subtraction in the second, and no sum is formed that could wrap.
  // With 4294967000 bytes held there is room for 159 more, so a length of 200 is refused.
  if (oldSize > kMaxDataSize || length > kMaxDataSize - oldSize)
    YRaise(CRITICAL, SVC_BAD_ARGUMENT, 0, __LINE__, kSource, kFunction);

  const size_t at = OffsetIn(m_buffer, data);
  // Grow first, so that a failure leaves the sizes matching the data held.
  Resize(oldSize + length, __LINE__, kFunction);
  if (length != 0) memmove(GetDataPtr() + oldSize, Rebase(m_buffer, at, data), length);
  DataHead* head = Head(m_buffer);
  head->cmpSize = oldSize + length;
  // The two sizes grow independently: 100 compressed and 300 uncompressed bytes, extended by
  // length 50 with uncSize 120, become 150 and 420.
  head->uncSize += uncSize != 0 ? uncSize : length;
}

// Passing the object itself doubles its data, because the source is found again after the resize;
// operator+= with itself changes nothing.
void YIoBuffer::AppendData(const YIoBuffer& other) {
  const uint32_t size = other.GetCmpSize();
  AppendData(other.GetDataPtr(), size, size, other.GetLogicalStreamId());
}

YIoBuffer& YIoBuffer::operator+=(const YIoBuffer& other) {
  if (&other != this) AppendData(other);
  return *this;
}

unsigned char* YIoBuffer::GetDataPtr() const {
  CheckBuffer(__LINE__, "TQ::YIoBuffer::GetDataPtr");
  return reinterpret_cast<unsigned char*>(m_buffer) + HEAD_SIZE;
}

void YIoBuffer::AddToOffset(uint32_t n) {
  m_offset += n;
  m_timer.ReportData(n);
}

double YIoBuffer::GetThroughput() const { return m_timer.GetPerSecondThroughput(); }

YString YIoBuffer::GetThroughputString() const {
  return m_timer.GetThroughputSizeDisplayString(false);
}

// No data is copied: a pointer taken earlier from GetDataPtr still points into the same block,
// which now belongs to the other object.
void YIoBuffer::Swap(YIoBuffer& other) {
  std::swap(m_buffer, other.m_buffer);
  std::swap(m_owned, other.m_owned);
}

_tagSYSIO* YIoBuffer::operator->() const {
  CheckBuffer(__LINE__, "TQ::YIoBuffer::operator ->");
  return m_buffer;
}

}  // namespace TQ
