/*
 * Remembers which file ids were taken in, one set per volume, with a running size total and a time
 * value, and converts that state to and from XML. The add forms all end in the overload that takes
 * an id and a size, where AddInode decides whether the id is new and so whether the size counts.
 * The lookups end in FindInode and change nothing. Public operations lock and then call others
 * that lock again, so the mutex has to be recursive. Saving and loading must agree on the
 * attribute names and on the packed id format of the two Base64 helpers.
 */
#include "sup++/filter/y_inode_filter.h"

#include <tinyxml.h>

#include "platform/little_endian.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_heap_ptr.h"
#include "sup++/core/y_raise.h"
#include "sup++/util/number_string.h"
#include "sup++/win/y_backup_file.h"
#include "sup++/win/y_file_util.h"
#include "sup/core/status.h"
#include "sup/trace/trace.h"

namespace TQ {

namespace {

const char kSource[] = "sup++\\YInodeFilter";
const char kBufferName[] = "Base64 hash filter string";
// Width of one packed id, shared by writer and reader; changing it would make the ids of filters
// already saved load wrongly.
constexpr uint32_t kIdBytes = 8;

YString Attribute(const TiXmlElement* element, const char* name) {
  return YString(element->Attribute(name));
}

}  // namespace

YInodeFilter::YInodeFilter() : YBase("YInodeFilter", true), m_totalSize(0), m_time(0) {}

void YInodeFilter::Reset() {
  YMutex::YLock lock = m_mutex.Lock();
  m_volumeFilters.clear();
  m_totalSize = 0;
}

void YInodeFilter::SetTime(uint64_t value) {
  YMutex::YLock lock = m_mutex.Lock();
  m_time = value;
}

uint64_t YInodeFilter::GetTime() const {
  YMutex::YLock lock = m_mutex.Lock();
  return m_time;
}

uint64_t YInodeFilter::GetTotalSize() const {
  YMutex::YLock lock = m_mutex.Lock();
  return m_totalSize;
}

// Counts per volume, since an id identifies a file only within its volume: ids 5 and 9 on one
// volume and 5 on another give 3.
uint64_t YInodeFilter::GetTotalCount() const {
  YMutex::YLock lock = m_mutex.Lock();
  uint64_t count = 0;
  for (const auto& volume : m_volumeFilters) count += volume.second.Count();
  return count;
}

bool YInodeFilter::AddHandledFile(const YVolume& volume, const YBackupFile& file) {
  YMutex::YLock lock = m_mutex.Lock();
  return AddHandledFile(volume, file.GetInode(), file.GetSize());
}

bool YInodeFilter::AddHandledFile(const YVolume& volume, const YString& path) {
  uint64_t size = 0;
  const uint64_t id = YFileUtil::GetFileInode(path, &size);
  return AddHandledFile(volume, id, size);
}

// One lock spans the insert and the sum, so no other thread sees a new id without its size. A
// second hard link to a 100-byte file has the same id: AddInode returns false and the 100 is
// counted once.
bool YInodeFilter::AddHandledFile(const YVolume& volume, uint64_t id, uint64_t size) {
  YMutex::YLock lock = m_mutex.Lock();
  if (!AddInode(volume, id)) return false;
  m_totalSize += size;
  return true;
}

bool YInodeFilter::AddHandledFile(const YString& path) {
  uint64_t size = 0;
  const uint64_t id = YFileUtil::GetFileInode(path, &size);
  return AddHandledFile(YVolume(path), id, size);
}

bool YInodeFilter::IsFileHandled(const YVolume& volume, const uint64_t& id) const {
  return FindInode(volume, id);
}

bool YInodeFilter::IsFileHandled(const YVolume& volume, const YString& path) const {
  return FindInode(volume, YFileUtil::GetFileInode(path, nullptr));
}

bool YInodeFilter::IsFileHandled(const YString& path) const {
  const uint64_t id = YFileUtil::GetFileInode(path, nullptr);
  return FindInode(YVolume(path), id);
}

void YInodeFilter::Merge(const YInodeFilter& other) {
  // Merging with itself could add nothing and would insert into the very set being walked.
  if (&other == this) return;
  YMutex::YLock lock = m_mutex.Lock();
  for (const auto& volume : other.m_volumeFilters) {
    YInodeSet& mine = m_volumeFilters[volume.first];
    for (uint64_t id : volume.second) mine.Insert(id);
  }
}

void YInodeFilter::SaveToXml(TiXmlElement* element) const {
  YMutex::YLock lock = m_mutex.Lock();
  // Written as text because TinyXML's integer attributes are plain ints, too narrow for 64-bit
  // values.
  element->SetAttribute("time", YUtil::NumberToString(m_time).c_str());
  element->SetAttribute("size", YUtil::NumberToString(m_totalSize).c_str());
  for (const auto& volume : m_volumeFilters) {
    TiXmlElement child("volumeFilter");
    child.SetAttribute("guidPath", volume.first.GetGuidPath().c_str());
    child.SetAttribute("inodes", GetBase64InodeString(volume.second).c_str());
    child.SetAttribute("count", YUtil::NumberToString(uint64_t(volume.second.Count())).c_str());
    // TinyXML stores a clone, so the local child may go out of scope.
    element->InsertEndChild(child);
  }
}

void YInodeFilter::LoadFromXml(const TiXmlElement* element) {
  YMutex::YLock lock = m_mutex.Lock();
  m_volumeFilters.clear();
  m_time = YUtil::StringToNumber<uint64_t>(Attribute(element, "time"));
  m_totalSize = YUtil::StringToNumber<uint64_t>(Attribute(element, "size"));
  for (const TiXmlElement* child = element->FirstChildElement("volumeFilter"); child != nullptr;
       child = child->NextSiblingElement("volumeFilter")) {
    YInodeSet& set = m_volumeFilters[YVolume(Attribute(child, "guidPath"))];
    // Two children naming the same volume share one set; clearing lets the later one replace the
    // earlier and keeps the count check to a single list.
    set.Clear();
    SetBase64InodeString(set, Attribute(child, "inodes"));
    // A count of 3 with the ids 5, 5 and 9 leaves two in the set, so that volume is emptied.
    const uint64_t count = YUtil::StringToNumber<uint64_t>(Attribute(child, "count"));
    if (count != set.Count()) {
      // Duplicates collapse too: a list that does not add up is not trusted.
      Msg(CRITICAL, "Filter count doesn't match %wu %wu", count, uint64_t(set.Count()));
      set.Clear();
    }
  }
}

bool YInodeFilter::AddInode(const YVolume& volume, const uint64_t& id) {
  YMutex::YLock lock = m_mutex.Lock();
  return m_volumeFilters[volume].Insert(id);
}

bool YInodeFilter::FindInode(const YVolume& volume, const uint64_t& id) const {
  YMutex::YLock lock = m_mutex.Lock();
  // Uses find, not the index operator, so that asking about an unknown volume creates no entry for
  // it.
  const auto found = m_volumeFilters.find(volume);
  return found != m_volumeFilters.end() && FindInode(found->second, id);
}

bool YInodeFilter::FindInode(const YInodeSet& set, const uint64_t& id) const {
  YMutex::YLock lock = m_mutex.Lock();
  return set.Find(id);
}

YString YInodeFilter::GetBase64InodeString(const YInodeSet& set) const {
  YMutex::YLock lock = m_mutex.Lock();
  YHeapPtr<unsigned char> bytes(uint32_t(set.Count() * kIdBytes), kBufferName);
  uint32_t offset = 0;
  for (uint64_t id : set) {
    platform::Put64(bytes.RawOffset<unsigned char>(offset, kIdBytes), id);
    offset += kIdBytes;
  }
  return bytes.ConvertToBase64String();
}

// Inserts whole ids first and checks the remainder afterwards. With 20 bytes, ids are read at
// offsets 0 and 8; the loop stops at 16 because 24 exceeds 20, and 16 != 20 raises the error with
// both ids already in the set.
void YInodeFilter::SetBase64InodeString(YInodeSet& set, const YString& text) {
  YMutex::YLock lock = m_mutex.Lock();
  YHeapPtr<unsigned char> bytes(0, kBufferName);
  bytes.LoadFromBase64String(text);
  const uint32_t size = bytes.Size();
  uint32_t offset = 0;
  for (; offset + kIdBytes <= size; offset += kIdBytes)
    set.Insert(platform::Get64(bytes.RawOffset<unsigned char>(offset, kIdBytes)));
  if (offset != size)
    YRaise(CRITICAL, SVC_BAD_ARGUMENT, YERROR_KIND_STATUS, __LINE__, kSource,
           "TQ::YInodeFilter::SetBase64InodeString");
}

}  // namespace TQ
