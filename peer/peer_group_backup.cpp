/*
 * Backs up one object that the agent sends as a single stream and stores it as an attribute file
 * and a data file. PeerGroupBackup works inside PeerStreamedObjectSession, which first resolves
 * the path to catalog components, display path and store key. The body adds the object to the
 * catalog, starts a backup job's host tasks and has ReadAll pass each buffer to Streams, which
 * checks its place. Data goes straight to a .new file while attributes gather in memory; both get
 * their final names only after the stream has ended and closed without error.
 */
#include "peer/peer_group_backup.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dtb++/client/y_ent_backup_job.h"
#include "dtb++/client/y_ent_context.h"
#include "ods++/client/y_ent_ods_object.h"
#include "ods/client/ods_commands.h"
#include "peer/peer_catalog.h"
#include "peer/peer_client.h"
#include "peer/peer_digest.h"
#include "peer/peer_scan.h"
#include "peer/peer_store.h"
#include "peer/peer_task.h"
#include "sup++/core/y_error.h"
#include "sup/trace/error_message.h"

namespace {

// The class id is matched against the names the node lists, the two stream numbers against the
// logical stream id in each buffer's header.
enum : uint32_t {
  kStreamedClass = 1601,
  kAttributeStream = 0,
  kDataStream = 1,
  kCloseFlags = 1,
  kTagLevel = 44,
};

// The header lies directly in front of the payload, so stepping back its size from the data
// pointer reaches it. The result is good only while the buffer keeps its data.
_tagODSDATAHDR* HeaderOf(TQ::YIoBuffer& buffer) {
  return reinterpret_cast<_tagODSDATAHDR*>(buffer.GetDataPtr() - sizeof(_tagODSDATAHDR));
}

// Returns 1 so that a caller can print the failure and take the exit code in one expression.
int Failed(const std::string& what, uint32_t status) {
  printf("ktspeer: %s failed: status %u (%s)\n", what.c_str(), status, SvcGetErrorMessage(status));
  fflush(stdout);
  return 1;
}

// Without a slash find gives npos and substr returns the whole text, so "A/B/C" and "A" both give
// "A".
std::string FirstName(const std::string& path) { return path.substr(0, path.find('/')); }

// The two streams as they arrive, checked: the attributes may be sent
// again over what they hold, the data only in order.
class Streams {
 public:
  explicit Streams(const std::string& dataFile)
      : data_(dataFile, std::ios::binary | std::ios::trunc) {}

  // False, after saying why, for a buffer out of place.
  bool Take(TQ::YIoBuffer& buffer) {
    const _tagODSDATAHDR* header = HeaderOf(buffer);
    const uint32_t size = buffer.GetCmpSize();
    const auto* bytes = reinterpret_cast<const char*>(buffer.GetDataPtr());
    if (header->physicalStreamId != 0)
      return Refuse("a buffer of physical stream " + std::to_string(header->physicalStreamId));
    if (header->logicalStreamId == kAttributeStream)
      return TakeAttributes(header->offset, bytes, size);
    if (header->logicalStreamId != kDataStream)
      return Refuse("a buffer of logical stream " + std::to_string(header->logicalStreamId));
    // Data must continue exactly where the last buffer ended, because it is written and hashed as
    // it arrives: after 4096 bytes only offset 4096 passes, and a gap or a repeat is refused.
    if (header->offset != dataBytes_)
      return Refuse("a data buffer at offset " + std::to_string(header->offset) + " after " +
                    std::to_string(dataBytes_) + " bytes");
    data_.write(bytes, size);
    digest_.Update(bytes, size);
    dataBytes_ += size;
    // A failed write gives false too, so ReadAll stops reading.
    return bool(data_);
  }

  // To be called once, after the last Take, since Text finalizes both digests. Closing flushes
  // what is still buffered, so the file's state is asked only afterwards.
  bool Finish(std::string* hash) {
    data_.close();
    *hash = digest_.Text();
    return !data_.fail();
  }
  const std::string& attributes() const { return attributes_; }
  uint64_t dataBytes() const { return dataBytes_; }

 private:
  bool TakeAttributes(uint64_t offset, const char* bytes, uint32_t size) {
    // An offset equal to the held size is a plain append; one beyond it would leave a gap.
    if (offset > attributes_.size())
      return Refuse("an attribute buffer at offset " + std::to_string(offset) + " after " +
                    std::to_string(attributes_.size()) + " bytes");
    // The overlap is compared and only the rest appended: with 100 bytes held, 50 bytes at offset
    // 80 compare 20 and append 30, giving 130. A buffer wholly inside the held bytes appends
    // nothing.
    const size_t held = std::min<size_t>(attributes_.size() - offset, size);
    if (attributes_.compare(offset, held, bytes, held) != 0)
      return Refuse("an attribute buffer that differs from the bytes at offset " +
                    std::to_string(offset));
    attributes_.append(bytes + held, size - held);
    return true;
  }
  bool Refuse(const std::string& what) {
    printf("ktspeer: %s fails the backup\n", what.c_str());
    return false;
  }

  std::ofstream data_;
  PeerDigest digest_;
  uint64_t dataBytes_ = 0;
  std::string attributes_;
};

// A tag's 32-bit value from the attribute stream (items of tag, length
// and data padded to 4 bytes); false when it holds none.
bool TagValue(const std::string& attributes, uint32_t tag, uint32_t* value) {
  // The condition guarantees 8 bytes for tag and length, so the subtraction in the length check
  // below cannot wrap.
  for (size_t at = 0; at + 8 <= attributes.size();) {
    uint32_t itemTag = 0, length = 0;
    memcpy(&itemTag, attributes.data() + at, 4);
    memcpy(&length, attributes.data() + at + 4, 4);
    if (length > attributes.size() - at - 8) return false;
    // The first item with this tag and a 4-byte value wins; the same tag with another length is
    // stepped over.
    if (itemTag == tag && length == 4) {
      memcpy(value, attributes.data() + at + 8, 4);
      return true;
    }
    // The 64-bit sum keeps a length near the 32-bit limit from wrapping. Length 5 is padded to 8,
    // so the next item starts 16 bytes on.
    at += 8 + ((uint64_t(length) + 3) & ~uint64_t(3));
  }
  return false;
}

// Writes to a file beside the target and renames it over path, so an older file keeps its name
// until then. The inner block closes the stream before the rename.
bool WriteWhole(const std::string& path, const std::string& bytes) {
  const std::string temporary = path + ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    if (!out) return false;
  }
  std::error_code error;
  std::filesystem::rename(temporary, path, error);
  return !error;
}

// Reads the whole object; false for a stream out of order.
bool ReadAll(ODS::YEntOdsObject& stream, Streams& streams) {
  TQ::YIoBuffer buffer;
  for (;;) {
    // The normal end of the object arrives as a thrown END_OF_OBJECT; any other code is rethrown,
    // and PeerGroupBackup records it as the close status.
    try {
      stream.Read(buffer);
    } catch (const TQ::YError& error) {
      if (error.GetCcode() != ODS::YEntOdsObject::END_OF_OBJECT) throw;
      return true;
    }
    if (!streams.Take(buffer)) return false;
  }
}

}  // namespace

// Uses a connection of its own. The empty container asks for the node's top-level names, among
// which the first name of the path is looked for.
bool PeerIsStreamedObject(const std::string& target, const std::string& path) {
  uint64_t conn = 0;
  if (PeerOpen(target.c_str(), &conn) != 0) return false;
  std::vector<PeerScanEntry> entries;
  bool streamed = false;
  if (PeerScanList(conn, "", &entries) == 0)
    for (const PeerScanEntry& entry : entries)
      streamed = streamed || (entry.name == FirstName(path) && entry.classId == kStreamedClass);
  PeerClose(conn);
  return streamed;
}

bool PeerStreamedObjectPlace(uint64_t conn, const std::string& path, PeerStreamedPlace* place) {
  alignas(8) uint8_t buffer[DTB_PATH_BUFFER_SIZE + 1] = {};
  std::string node;
  if (PeerScanResolve(conn, path, buffer, &place->components, &node) != 0) return false;
  // Node "N1" and path "A/B" give "%Network%\N1\A\B"; the key below is built from the path with
  // its slashes unchanged.
  place->display = "%Network%\\" + node + "\\" + path;
  for (char& c : place->display)
    if (c == '/') c = '\\';
  place->key = PeerStoreObjectKey(PeerStoreObjectName(node, path));
  return true;
}

int PeerStreamedObjectSession(const std::string& target, const std::string& path,
                              const std::string& what, const PeerStreamedBody& body) {
  // The lambda holds path and body by reference, so it must run before this call returns. When the
  // path does not resolve it returns 1 and body is not called.
  return PeerTaskSession(
      target, what + path, [&](const PeerCatalog& catalog, const DTB::YEntContext& context) {
        PeerStreamedPlace place;
        if (!PeerStreamedObjectPlace(context.GetConnection().GetHandle(), path, &place)) return 1;
        return body(catalog, context, place);
      });
}

int PeerStreamedObjectAdd(const PeerCatalog& catalog, const DTB::YEntContext& context,
                          const PeerStreamedPlace& place, const std::string& path) {
  _tagGuid id = {};
  const uint32_t status = PeerScanAddToCatalog(context.GetConnection().GetHandle(), catalog.view,
                                               place.components, &id);
  return status == 0 ? 0 : Failed("adding " + path + " to the catalog", status);
}

int PeerGroupBackup(const PeerGroupBackupOptions& options) {
  return PeerStreamedObjectSession(
      options.target, options.path, "the backup of ",
      [&](const PeerCatalog& catalog, const DTB::YEntContext& context,
          const PeerStreamedPlace& place) {
        // A failed add ends the backup here, before a job or a store file is made.
        if (PeerStreamedObjectAdd(catalog, context, place, options.path) != 0) return 1;
        int code = 1;
        const std::string& display = place.display;
        const std::string& key = place.key;
        const std::string folder = options.store + "/ods";
        std::filesystem::create_directories(folder);
        const std::string dataFile = folder + "/" + key + ".data";
        // Streams truncates the file it opens, so it gets the .new name and an earlier backup's
        // .data stays untouched while this one runs.
        Streams streams(dataFile + ".new");
        bool good = false;
        uint32_t closeStatus = 0;
        {
          DTB::YEntBackupJob job(context);
          job.SelectObject(TQ::YString(display.c_str()));
          if (options.jobMode != 0) job.SetJobMode(options.jobMode);
          job.InitializeHostTasks();
          job.StartHostTasks();
          printf("ktspeer: backup job selects %s with open flags 0x%x\n", display.c_str(),
                 options.openFlags);
          const DTB::YEntPath object(job.GetDtbView(), TQ::YString(display.c_str()), true);
          {
            // The inner block destroys the stream while the job it points to still exists, and
            // before the host tasks are stopped.
            ODS::YEntOdsObject stream(&job, ODS_OBJECT_MODE_BACKUP, options.openFlags, 0, 0, object,
                                      ODS::YEntOdsObject::DEFAULT_BUFFER_COUNT);
            try {
              good = ReadAll(stream, streams);
            } catch (const TQ::YError& error) {
              closeStatus = error.GetCcode();
            }
            // Close is tried after a failed read too, but the read's status is kept because it
            // came first. A refused buffer throws nothing, so good stays false while closeStatus
            // may still be 0.
            try {
              stream.Close(kCloseFlags);
            } catch (const TQ::YError& error) {
              if (closeStatus == 0) closeStatus = error.GetCcode();
            }
          }
          job.StopHostTasks();
        }
        printf("ktspeer: closed with status %u\n", closeStatus);
        std::string hash;
        const bool written = streams.Finish(&hash);
        if (closeStatus != 0) {
          code = Failed("the backup of " + options.path, closeStatus);
        } else if (!good || !written) {
          // Reached with a zero close status when Take returned false or the data file failed;
          // 3201 gives the case a nonzero status to print.
          code = Failed("the backup of " + options.path, 3201);
        } else {
          printf("ktspeer: attributes %zu bytes, data %" PRIu64 " bytes\n",
                 streams.attributes().size(), streams.dataBytes());
          printf("ktspeer: data md5 %s sha1 %s\n", hash.substr(0, PeerDigest::MD5_TEXT).c_str(),
                 hash.substr(PeerDigest::MD5_TEXT).c_str());
          // The level is only printed; a missing tag does not fail the backup.
          uint32_t level = 0;
          if (TagValue(streams.attributes(), kTagLevel, &level))
            printf("ktspeer: attribute tag 44 is %u\n", level);
          std::error_code error;
          const bool stored = WriteWhole(folder + "/" + key + ".attributes", streams.attributes());
          // The data takes its final name only once the attributes are stored, and code becomes 0
          // only after both.
          if (stored) std::filesystem::rename(dataFile + ".new", dataFile, error);
          if (!stored || error) {
            code = Failed("storing " + key, 19);
          } else {
            printf("ktspeer: stored %s/%s.attributes and .data\n", folder.c_str(), key.c_str());
            code = 0;
          }
        }
        std::error_code ignored;
        // The removal's own error is ignored because code already carries the failure.
        if (code != 0) std::filesystem::remove(dataFile + ".new", ignored);
        return code;
      });
}
