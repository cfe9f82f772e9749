/*
 * Carries one catalog object's data between a host and a local file over an object stream.
 * PeerStreamCommand checks the words, logs in, selects the path in a backup or restore job and
 * starts the host tasks, then hands the open stream to Save or Send. Save reads until the
 * end-of-object error, while Send writes one attribute buffer and then the file's chunks, with
 * Fill setting each buffer's header. Class layer errors end in PeerStreamCommand's catch, which
 * makes the exit code 1.
 */
#include "peer/peer_stream.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>

#include "dtb++/client/y_ent_backup_job.h"
#include "dtb++/client/y_ent_restore_job.h"
#include "ods++/client/y_ent_ods_object.h"
#include "ods/client/ods_commands.h"
#include "peer/peer_digest.h"
#include "peer/peer_task.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"
#include "sup/file/attribute_buffer.h"

namespace {

constexpr uint32_t kPlainData = 0x55544144;  // "DATU"
constexpr uint32_t kAttributeStream = 0;
constexpr uint32_t kDataStream = 1;
constexpr uint32_t kCloseFlags = 1;
constexpr uint32_t kMiB = 1 << 20;

// The data header in front of a buffer's payload.
_tagODSDATAHDR* HeaderOf(TQ::YIoBuffer& buffer) {
  // The header lies in the same memory, directly before the payload, so writing through this
  // pointer changes the buffer itself.
  return reinterpret_cast<_tagODSDATAHDR*>(buffer.GetDataPtr() - sizeof(_tagODSDATAHDR));
}

struct StreamSum {
  uint64_t bytes = 0;
  std::unique_ptr<PeerDigest> digest = std::make_unique<PeerDigest>();
};

// Every buffer to its end (3085), each data payload appended to the file.
void Save(ODS::YEntOdsObject& stream, const std::string& file) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  std::map<uint32_t, StreamSum> sums;
  TQ::YIoBuffer buffer;
  // The only normal way out is the END_OF_OBJECT error; any other error passes on to
  // PeerStreamCommand and skips the Close and the totals.
  for (;;) {
    try {
      stream.Read(buffer);
    } catch (const TQ::YError& error) {
      if (error.GetCcode() != ODS::YEntOdsObject::END_OF_OBJECT) throw;
      break;
    }
    const _tagODSDATAHDR* header = HeaderOf(buffer);
    const uint32_t size = buffer.GetCmpSize();
    printf("ktspeer: buffer of logical stream %u, physical stream %u: %u bytes\n",
           header->logicalStreamId, header->physicalStreamId, size);
    if (header->logicalStreamId == kAttributeStream) continue;
    // The header's offset is not consulted: 10 bytes of physical stream 0 followed by 5 of stream
    // 1 make a 15-byte file, while the sums stay 10 and 5 with separate digests.
    out.write(reinterpret_cast<const char*>(buffer.GetDataPtr()), size);
    StreamSum& sum = sums[header->physicalStreamId];
    sum.bytes += size;
    sum.digest->Update(buffer.GetDataPtr(), size);
  }
  stream.Close(kCloseFlags);
  for (auto& [id, sum] : sums)
    printf("ktspeer: physical stream %u: %llu bytes, md5 %s\n", id,
           static_cast<unsigned long long>(sum.bytes),
           sum.digest->Text().substr(0, PeerDigest::MD5_TEXT).c_str());
}

// A buffer of one logical stream at offset, physical stream 0.
void Fill(TQ::YIoBuffer& buffer, uint32_t logicalStream, uint64_t offset, const void* data,
          uint32_t size) {
  buffer.SetData(data, size, logicalStream);
  _tagODSDATAHDR* header = HeaderOf(buffer);
  header->signature = kPlainData;
  header->physicalStreamId = 0;
  header->compressionType = 0;
  header->offset = offset;
}

// The tags the service's write open looks for, then the file.
void Send(ODS::YEntOdsObject& stream, std::ifstream& in) {
  _tagSYSATTR* attributes = nullptr;
  uint32_t status = SvcAllocateAttributeBuffer(&attributes);
  // Each tag gets the value 0, and a failed step makes the later ones no-ops, leaving the first
  // error in status.
  for (uint32_t tag : {1u, 3u, 20u})
    if (status == 0) status = SvcPutTagDword(&attributes, tag, 0);
  if (status != 0) {
    SvcReleaseAttributeBuffer(attributes);
    TQ::YRaise(SUP_EXC, status, 0, __LINE__, "peer\\stream", "Send");
  }
  TQ::YIoBuffer buffer;
  Fill(buffer, kAttributeStream, 0, attributes->items, attributes->used);
  SvcReleaseAttributeBuffer(attributes);
  stream.Write(buffer);

  std::vector<char> chunk(kMiB);
  uint64_t offset = 0;
  // The last short read fails yet leaves its bytes in gcount, so the second test keeps them. A
  // file of 2621440 bytes goes out as 1048576, 1048576 and 524288 bytes at offsets 0, 1048576 and
  // 2097152; an empty file sends only the attribute buffer.
  while (in.read(chunk.data(), chunk.size()) || in.gcount() > 0) {
    const uint32_t size = static_cast<uint32_t>(in.gcount());
    Fill(buffer, kDataStream, offset, chunk.data(), size);
    stream.Write(buffer);
    offset += size;
  }
  stream.Close(kCloseFlags);
  printf("ktspeer: sent %llu bytes\n", static_cast<unsigned long long>(offset));
}

int Usage() {
  printf("usage: ktspeer stream HOST[:PORT] PATH --save FILE | --send FILE\n");
  return 2;
}

}  // namespace

int PeerStreamCommand(const std::vector<std::string>& words) {
  if (words.size() != 5 || (words[3] != "--save" && words[3] != "--send")) return Usage();
  const std::string& target = words[1];
  const std::string& path = words[2];
  const bool restore = words[3] == "--send";
  std::ifstream in;
  if (restore) {
    // Opened before the login, so an unreadable file ends the command without a session or a job.
    in.open(words[4], std::ios::binary);
    if (!in) {
      printf("ktspeer: cannot read %s\n", words[4].c_str());
      return 1;
    }
  }
  PeerCatalog catalog;
  if (PeerTaskLogin(target, &catalog) != 0) return 1;
  int code = 0;
  try {
    const DTB::YEntContext context(catalog.context);
    std::unique_ptr<DTB::YEntJob> job;
    DTB::YEntPath object(TQ::YString(path.c_str()));
    if (restore) {
      auto restoreJob = std::make_unique<DTB::YEntRestoreJob>(context);
      restoreJob->CreateTemporary();
      // A restore selection carries the classes of its components, as a
      // stored path does.
      object = DTB::YEntPath(restoreJob->GetDtbView(), TQ::YString(path.c_str()), true);
      restoreJob->SelectObject(object);
      job = std::move(restoreJob);
    } else {
      job = std::make_unique<DTB::YEntBackupJob>(context);
      job->SelectObject(TQ::YString(path.c_str()));
    }
    job->StartHostTasks();
    {
      // The inner block destroys the stream before the host tasks are stopped and while its job
      // still exists.
      ODS::YEntOdsObject stream(job.get(),
                                restore ? ODS_OBJECT_MODE_RESTORE : ODS_OBJECT_MODE_BACKUP, 0, 0, 0,
                                object, ODS::YEntOdsObject::DEFAULT_BUFFER_COUNT);
      if (restore)
        Send(stream, in);
      else
        Save(stream, words[4]);
    }
    job->StopHostTasks();
  } catch (const TQ::YError& error) {
    printf("ktspeer: stream failed: level %u, code %u, %s\n",
           static_cast<uint32_t>(error.GetMessageMask()), error.GetCcode(), error.GetFunction());
    code = 1;
  }
  // Reached after success and a caught error alike; context and job have already gone with the try
  // block.
  PeerCatalogClose(&catalog);
  return code;
}
