// The files of a job already handled, by 64-bit file id per volume, so a
// file reached again (another hard link, another selected path) is known.
// Also sums the sizes of what it took in and keeps one time stamp for its
// owner. Saved to and loaded from XML. Every operation holds the filter's
// recursive lock.
#pragma once

#include <cstdint>
#include <map>

#include "sup++/core/y_base.h"
#include "sup++/core/y_hash_set.h"
#include "sup++/text/y_string.h"
#include "sup++/thread/y_mutex.h"
#include "sup++/win/y_volume.h"

class TiXmlElement;

namespace TQ {

class YBackupFile;

class YInodeFilter : public YBase {
 public:
  using YInodeSet = YHashSet<uint64_t>;

  // No volumes, total size and time 0.
  YInodeFilter();
  YInodeFilter(const YInodeFilter&) = delete;
  YInodeFilter& operator=(const YInodeFilter&) = delete;
  ~YInodeFilter() override {}

  // Drops every volume and the total size; the time stays.
  void Reset();
  void SetTime(uint64_t value);
  uint64_t GetTime() const;
  uint64_t GetTotalSize() const;
  // Ids over all volumes.
  uint64_t GetTotalCount() const;

  // Each adds the file's id to the volume's set and, when the id was new
  // there, its size to the total; true when new. The path forms read id
  // and size before they lock; their errors add nothing.
  bool AddHandledFile(const YVolume& volume, const YBackupFile& file);
  bool AddHandledFile(const YVolume& volume, const YString& path);
  bool AddHandledFile(const YVolume& volume, uint64_t id, uint64_t size);
  bool AddHandledFile(const YString& path);

  bool IsFileHandled(const YVolume& volume, const uint64_t& id) const;
  bool IsFileHandled(const YVolume& volume, const YString& path) const;
  bool IsFileHandled(const YString& path) const;

  // Adds other's ids to the same volumes here; total size and time stay.
  // The caller keeps other unchanged meanwhile.
  void Merge(const YInodeFilter& other);

  // "time" and "size" on element, then one "volumeFilter" child per volume.
  void SaveToXml(TiXmlElement* element) const;
  // Replaces everything from that form. A volume whose "count" differs from
  // its ids loads empty. A missing or bad number throws 176 (SUP_EXC), a
  // trailing partial id 36 (CRITICAL); what was read so far stays.
  void LoadFromXml(const TiXmlElement* element);

 protected:
  bool AddInode(const YVolume& volume, const uint64_t& id);
  bool FindInode(const YVolume& volume, const uint64_t& id) const;
  bool FindInode(const YInodeSet& set, const uint64_t& id) const;
  // 8 little-endian bytes per id, in iteration order, as Base64.
  YString GetBase64InodeString(const YInodeSet& set) const;
  void SetBase64InodeString(YInodeSet& set, const YString& text);

 private:
  std::map<YVolume, YInodeSet> m_volumeFilters;
  uint64_t m_totalSize;
  uint64_t m_time;
  mutable YMutex m_mutex;
};

}  // namespace TQ
