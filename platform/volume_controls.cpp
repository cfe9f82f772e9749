/*
 * Serves device handles for volumes and snapshots. A volume handle's control and read functions
 * share one VolumeOpen, which counts as an open for as long as either lives. Control keeps locking
 * and ejecting to itself, hands journal requests on, answers the extent query from the volume's
 * layout and passes the rest to the single partition's disk device. Lock, busy and ejected state
 * is shared by all opens of a volume through one map keyed by GUID, guarded by one mutex.
 */
#include "platform/volume_controls.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/disk_controls.h"
#include "platform/handles.h"
#include "platform/host_error.h"
#include "platform/little_endian.h"
#include "platform/snapshots.h"
#include "platform/usn_journal.h"
#include "platform/volume_table.h"

namespace platform {
namespace {

const uint32_t kNotLocked = 158;  // ERROR_NOT_LOCKED
// An extent list is the count in an 8-byte header, then 24 bytes each: disk at 0, start at 8,
// length at 16. Two extents need 8 + 2 * 24 = 56 bytes.
const uint32_t kExtentHeader = 8, kExtentSize = 24;

struct NoCase {
  bool operator()(const std::string& a, const std::string& b) const {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
  }
};

// Entries are made on first use and not erased here, so an ejected medium stays out after the last
// handle closes, until RestoreVolumeMedium.
struct VolumeState {
  uint32_t opens = 0;
  const void* lockedBy = nullptr;  // the open that holds the lock
  bool busy = false;
  bool ejected = false;
};

std::mutex g_mutex;
std::map<std::string, VolumeState, NoCase> g_states;

// Control functions report failure as false with the last error set, whereas Read and the open
// functions return the error code itself.
bool Fail(uint32_t error) {
  SetLastError(error);
  return false;
}

// One open of a volume device: counted while it lives, and its lock ends
// with it.
class VolumeOpen {
 public:
  explicit VolumeOpen(const MachineVolume& volume) : volume_(volume) {
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_states[volume_.guid].opens;
  }
  ~VolumeOpen() {
    std::lock_guard<std::mutex> lock(g_mutex);
    VolumeState& state = g_states[volume_.guid];
    --state.opens;
    // Another open may hold the lock, and closing this one must not release it.
    if (state.lockedBy == this) state.lockedBy = nullptr;
  }
  VolumeOpen(const VolumeOpen&) = delete;
  VolumeOpen& operator=(const VolumeOpen&) = delete;

  bool Control(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
               uint32_t* returned) {
    *returned = 0;
    // These go first because Medium checks for an ejected medium itself, under the mutex, and must
    // still let an unlock through.
    switch (code) {
      case FSCTL_LOCK_VOLUME:
      case FSCTL_UNLOCK_VOLUME:
      case FSCTL_DISMOUNT_VOLUME:
      case IOCTL_STORAGE_MEDIA_REMOVAL:
      case IOCTL_STORAGE_EJECT_MEDIA:
        return Medium(code, static_cast<const uint8_t*>(in), inSize);
      default:
        break;
    }
    if (VolumeMediumOut(volume_.guid)) return Fail(ERROR_NOT_READY);
    // A live volume passes 0 where a snapshot's handle passes its number.
    if (IsJournalControl(code))
      return JournalControl(volume_, 0, code, in, inSize, out, outSize, returned);
    if (code == IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS)
      return Extents(static_cast<uint8_t*>(out), outSize, returned);
    // The rest are its partition's, when it has exactly one.
    if (volume_.extents.size() != 1) return Fail(ERROR_INVALID_FUNCTION);
    const VolumeExtent& extent = volume_.extents[0];
    return DiskDeviceHandler(extent.disk, extent.partition)(code, in, inSize, out, outSize,
                                                            returned);
  }

  uint32_t Read(uint64_t offset, void* data, uint32_t size, uint32_t* done) {
    *done = 0;
    if (VolumeMediumOut(volume_.guid)) return ERROR_NOT_READY;
    std::vector<Range> ranges;
    // Reads go to the first plex; striping is not modelled.
    uint32_t error = Ranges(true, &ranges);
    if (error != ERROR_SUCCESS) return error;
    uint8_t* out = static_cast<uint8_t*>(data);
    uint64_t skipped = 0;  // bytes of the ranges before the current one
    for (const Range& range : ranges) {
      // Ranges are read as if laid end to end. With lengths 100 and 50, a read of 30 at 90 takes
      // 10 from the first at 90; then at is 100, skipped is 100, and the other 20 come from the
      // second at 0. An offset beyond the last range succeeds with nothing done.
      const uint64_t at = offset + *done;
      if (at < skipped + range.length && *done < size) {
        uint32_t got = 0;
        error = ReadImageRange(range.image, range.start, range.length, at - skipped, out + *done,
                               size - *done, &got);
        if (error != ERROR_SUCCESS) return error;
        *done += got;
      }
      skipped += range.length;
    }
    return ERROR_SUCCESS;
  }

 private:
  struct Range {
    uint32_t disk;
    DiskImage image;
    uint64_t start;
    uint64_t length;
  };

  // The volume's byte ranges: its partitions', or its plexes' extents (of
  // the first plex only when firstPlex).
  uint32_t Ranges(bool firstPlex, std::vector<Range>* ranges) const {
    // The order of the list matters: Read takes it as the order of the volume's bytes. After an
    // error the list may be partly filled, so callers drop it.
    if (!volume_.OnDisks()) return ERROR_INVALID_FUNCTION;
    for (const VolumeExtent& extent : volume_.extents) {
      Range range{extent.disk, DiskImage(), 0, 0};
      const uint32_t error =
          PartitionRange(extent.disk, extent.partition, &range.image, &range.start, &range.length);
      if (error != ERROR_SUCCESS) return error;
      ranges->push_back(range);
    }
    for (const VolumePlexLayout& plex : volume_.plexes) {
      for (const VolumeByteExtent& extent : plex.extents) {
        Range range{extent.disk, DiskImage(), extent.offset, extent.size};
        if (!FindDiskImage(extent.disk, &range.image)) return ERROR_FILE_NOT_FOUND;
        ranges->push_back(range);
      }
      if (firstPlex) break;
    }
    return ERROR_SUCCESS;
  }

  bool Extents(uint8_t* out, uint32_t size, uint32_t* returned) {
    std::vector<Range> ranges;
    // Unlike Read, this lists the extents of every plex, so a volume with two one-extent plexes
    // reports two.
    const uint32_t error = Ranges(false, &ranges);
    if (error != ERROR_SUCCESS) return Fail(error);
    const uint32_t count = static_cast<uint32_t>(ranges.size());
    const uint32_t need = kExtentHeader + kExtentSize * count;
    if (!out || size < need) {
      // As Windows: the count when it fits, and "more data".
      if (out && size >= kExtentHeader) {
        std::memset(out, 0, kExtentHeader);
        Put32(out, count);
        *returned = kExtentHeader;
      }
      return Fail(ERROR_MORE_DATA);
    }
    // Clears the gaps too: four bytes after the count and four after each disk number are not
    // written below.
    std::memset(out, 0, need);
    Put32(out, count);
    for (uint32_t i = 0; i < count; ++i) {
      uint8_t* e = out + kExtentHeader + kExtentSize * i;
      Put32(e, ranges[i].disk);
      Put64(e + 8, ranges[i].start);
      Put64(e + 16, ranges[i].length);
    }
    *returned = need;
    return true;
  }

  // Holds g_mutex throughout, so that test and change are one step. VolumeMediumOut takes the same
  // mutex and must not be called from here.
  bool Medium(uint32_t code, const uint8_t* in, uint32_t inSize) {
    std::lock_guard<std::mutex> lock(g_mutex);
    VolumeState& state = g_states[volume_.guid];
    const bool removable = volume_.driveType == DRIVE_REMOVABLE;
    // Unlocking stays possible after an eject, so that the holder can still give up its lock.
    if (state.ejected && code != FSCTL_UNLOCK_VOLUME) return Fail(ERROR_NOT_READY);
    switch (code) {
      case FSCTL_LOCK_VOLUME:
        // The caller's own open is one of the count, so more than one means somebody else has the
        // volume open. A second lock by the holder is refused as well.
        if (state.busy || state.lockedBy || state.opens > 1) return Fail(ERROR_ACCESS_DENIED);
        state.lockedBy = this;
        return true;
      case FSCTL_UNLOCK_VOLUME:
        if (state.lockedBy != this) return Fail(kNotLocked);
        state.lockedBy = nullptr;
        return true;
      case FSCTL_DISMOUNT_VOLUME:
        return true;
      case IOCTL_STORAGE_MEDIA_REMOVAL:
        if (!in || inSize < 1) return Fail(ERROR_INVALID_PARAMETER);
        // Fail runs only for a volume that is not removable, and its false becomes the result.
        return removable || Fail(ERROR_INVALID_FUNCTION);
      default:  // IOCTL_STORAGE_EJECT_MEDIA
        if (!removable) return Fail(ERROR_INVALID_FUNCTION);
        // Takes effect for every open of the volume: their reads and other controls now fail with
        // ERROR_NOT_READY, as do new opens.
        state.ejected = true;
        return true;
    }
  }

  // A copy from the time of opening: this handle keeps that layout even if the volume table
  // changes later.
  const MachineVolume volume_;
};

}  // namespace

uint32_t OpenVolumeDevice(uint32_t number, HANDLE* handle) {
  *handle = nullptr;
  MachineVolume volume;
  if (!FindVolumeByNumber(number, &volume)) return ERROR_FILE_NOT_FOUND;
  if (VolumeMediumOut(volume.guid)) return ERROR_NOT_READY;
  // Both functions below own the open together; when the last of them is destroyed, the count
  // drops and its lock ends.
  std::shared_ptr<VolumeOpen> open = std::make_shared<VolumeOpen>(volume);
  *handle = AddDeviceHandle(
      [open](uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
             uint32_t* returned) {
        return open->Control(code, in, inSize, out, outSize, returned);
      },
      [open](uint64_t offset, void* data, uint32_t size, uint32_t* done) {
        return open->Read(offset, data, size, done);
      });
  return ERROR_SUCCESS;
}

uint32_t OpenSnapshotDevice(uint32_t number, HANDLE* handle) {
  *handle = nullptr;
  Snapshot snapshot;
  MachineVolume volume;
  // A snapshot opens only while the volume it was taken of can still be found. No VolumeOpen is
  // made, so its handle does not count as an open and does not stand in the way of a lock.
  if (!FindSnapshotByNumber(number, &snapshot) || !FindVolumeByGuid(snapshot.volumeGuid, &volume))
    return ERROR_FILE_NOT_FOUND;
  *handle = AddDeviceHandle(
      [volume, number](uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                       uint32_t* returned) {
        if (IsJournalControl(code))
          return JournalControl(volume, number, code, in, inSize, out, outSize, returned);
        *returned = 0;
        return Fail(ERROR_INVALID_FUNCTION);
      },
      nullptr);
  return ERROR_SUCCESS;
}

bool VolumeMediumOut(const std::string& guid) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Uses find, not the index operator, so that asking about an unknown GUID adds no entry.
  auto found = g_states.find(guid);
  return found != g_states.end() && found->second.ejected;
}

bool AnyVolumeMediumOut() {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (const auto& state : g_states)
    if (state.second.ejected) return true;
  return false;
}

void SetVolumeBusy(const std::string& guid, bool busy) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Busy only makes new lock requests fail; a lock already held stays.
  g_states[guid].busy = busy;
}

void RestoreVolumeMedium(const std::string& guid) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Handles opened before the eject work again from here on, since each request checks the flag
  // anew.
  g_states[guid].ejected = false;
}

}  // namespace platform
