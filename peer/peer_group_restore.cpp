/*
 * Sends a stored attribute and data file pair back to the agent as one object stream under a
 * restore job. PeerGroupRestore shares the session, place and catalog helpers with the backup, so
 * both derive the same store key from node and path. SendStream cuts each file into buffers and
 * numbers them by offset. The stream must be closed before the host tasks stop, and the status
 * gathered from sending and closing decides the exit code.
 */
#include "peer/peer_group_restore.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dtb++/client/y_ent_context.h"
#include "dtb++/client/y_ent_restore_job.h"
#include "ods++/client/y_ent_ods_object.h"
#include "ods/client/ods_commands.h"
#include "peer/peer_catalog.h"
#include "peer/peer_client.h"
#include "peer/peer_group_backup.h"
#include "peer/peer_scan.h"
#include "peer/peer_store.h"
#include "peer/peer_task.h"
#include "sup++/core/y_error.h"
#include "sup/trace/error_message.h"

namespace {

enum : uint32_t {
  kPlainData = 0x55544144,  // "DATU"
  kAttributeStream = 0,
  kDataStream = 1,
  kCloseFlags = 1,
  kMiB = 1 << 20,
};

int Failed(const std::string& what, uint32_t status) {
  printf("ktspeer: %s failed: status %u (%s)\n", what.c_str(), status, SvcGetErrorMessage(status));
  fflush(stdout);
  return 1;
}

// Sends bytes of one logical stream in buffers of at most 1 MiB, each
// with its offset in that stream.
void SendStream(ODS::YEntOdsObject& stream, uint32_t logicalStream, std::istream& in) {
  std::vector<char> chunk(kMiB);
  TQ::YIoBuffer buffer;
  uint64_t offset = 0;
  // The last, short read sets the stream's fail state but still has bytes, hence the gcount test.
  // A file of 2.5 MiB goes out as 1, 1 and 0.5 MiB at offsets 0, 1048576 and 2097152; an empty
  // file sends no buffer.
  while (in.read(chunk.data(), std::streamsize(chunk.size())) || in.gcount() > 0) {
    const uint32_t size = static_cast<uint32_t>(in.gcount());
    buffer.SetData(chunk.data(), size, logicalStream);
    // One buffer serves all chunks, so its header is filled in again for each; offset counts the
    // bytes sent before this chunk.
    auto* header = reinterpret_cast<_tagODSDATAHDR*>(buffer.GetDataPtr() - sizeof(_tagODSDATAHDR));
    header->signature = kPlainData;
    header->physicalStreamId = 0;
    header->compressionType = 0;
    header->offset = offset;
    stream.Write(buffer);
    offset += size;
  }
}

}  // namespace

int PeerGroupRestore(const PeerGroupRestoreOptions& options) {
  return PeerStreamedObjectSession(
      options.target, options.path, "the restore of ",
      [&](const PeerCatalog& catalog, const DTB::YEntContext& context,
          const PeerStreamedPlace& place) {
        const std::string& key = place.key;
        const std::string folder = options.store + "/ods/" + key;
        std::ifstream attributes(folder + ".attributes", std::ios::binary);
        std::ifstream data(folder + ".data", std::ios::binary);
        // Both files are opened before the catalog is changed, so a store without the pair leaves
        // it as it was.
        if (!attributes || !data) {
          printf("ktspeer: the store %s holds no %s.attributes and .data\n", options.store.c_str(),
                 key.c_str());
          return 1;
        }
        if (PeerStreamedObjectAdd(catalog, context, place, options.path) != 0) return 1;
        const std::string& display = place.display;
        uint32_t closeStatus = 0;
        {
          DTB::YEntRestoreJob job(context);
          job.CreateTemporary();
          const DTB::YEntPath object(job.GetDtbView(), TQ::YString(display.c_str()), true);
          job.SelectObject(object);
          job.InitializeHostTasks();
          job.StartHostTasks();
          printf("ktspeer: restore job selects %s with open flags 0x%x\n", display.c_str(),
                 options.openFlags);
          {
            ODS::YEntOdsObject stream(&job, ODS_OBJECT_MODE_RESTORE, options.openFlags, 0, 0,
                                      object, ODS::YEntOdsObject::DEFAULT_BUFFER_COUNT);
            // Attributes go first; once a write throws, nothing further is sent.
            try {
              SendStream(stream, kAttributeStream, attributes);
              SendStream(stream, kDataStream, data);
            } catch (const TQ::YError& error) {
              // The agent ended the object early; its status comes with the close.
              closeStatus = error.GetCcode();
            }
            // Close runs after a failed send as well. Unlike in the backup, a status thrown here
            // replaces the earlier one; if Close throws nothing, the send's status stands.
            try {
              stream.Close(kCloseFlags);
            } catch (const TQ::YError& error) {
              closeStatus = error.GetCcode();
            }
          }
          job.StopHostTasks();
        }
        printf("ktspeer: closed with status %u\n", closeStatus);
        return closeStatus == 0 ? 0 : Failed("the restore of " + options.path, closeStatus);
      });
}
