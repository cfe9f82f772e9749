/*
 * Turns a Windows backup file and its streams into pieces. SignalFile settles whether the file is
 * sent, then a stream goes through SignalStreamBegin, SignalStreamData and SignalStreamEnd in that
 * order, because the end takes the hash that the data built up in the shared group context.
 * BuildFileMetaData fills the metadata header of that same context, with paths mapped by the
 * snapshot manager that ServingVssManager picks. Data types come from the class of the stream's
 * manager.
 */
#include "ods++/server/vam/header/y_header_manager.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "ods++/server/vam/core/vam_driver.h"
#include "ods++/server/vam/core/win/y_job_context.h"
#include "ods++/server/vam/object/y_object_context_base.h"
#include "ods++/server/vam/vss/vss_object.h"
#include "ods++/server/vam/vss/vss_object_context.h"
#include "platform/utf16_text.h"
#include "sup++/codec/y_md5.h"
#include "sup++/core/y_raise.h"
#include "sup++/util/number_string.h"
#include "sup++/win/y_win_backup_stream_manager.h"
#include "sup++/win/y_win_encrypted_stream_manager.h"

namespace {

const char kSource[] = "ods++/server/vam/header/y_header_manager.cpp";
constexpr uint32_t kFileAttributeDirectory = 0x10;
constexpr uint32_t kFileAttributeArchive = 0x20;
constexpr uint32_t kFileAttributeEncrypted = 0x4000;
constexpr uint32_t kDirectoryReadSize = 1048576;
constexpr uint32_t kEntryTail = 6;  // '*' and two NUL units
constexpr uint32_t kListEnd = 4;    // two line feeds

}  // namespace

// The type comparison is exact: a class derived from either manager does not match and gives
// NO_DATA_TYPE.
uint32_t YHeaderManager::StreamDataType(const TQ::IDataReader& stream) {
  const std::type_info& type = stream.GetType();
  if (type == typeid(TQ::YWinBackupStreamManager)) return VAM_DATA_TYPE_WINDOWS_WIN32_STREAM;
  if (type == typeid(TQ::YWinEncryptedStreamManager)) return VAM_DATA_TYPE_WINDOWS_ENCRYPTED;
  return NO_DATA_TYPE;
}

uint32_t YHeaderManager::UnhandledStreamType(const TQ::IDataReader& stream) {
  const uint32_t dataType = StreamDataType(stream);
  if (dataType == NO_DATA_TYPE)
    Trace(CRITICAL, "*** SignalStreamData(1): UNHANDLED stream type " +
                        TQ::YUtil::GetClassNameFromTypeInfo(stream.GetType()));
  return dataType;
}

uint32_t YHeaderManager::ParseDataTypeFromStream(const Stream& stream) {
  const uint32_t dataType = StreamDataType(*stream);
  return dataType == NO_DATA_TYPE ? YHeaderManagerBase::ParseDataTypeFromStream(stream) : dataType;
}

uint32_t YHeaderManager::SignalFile(const GroupContext& context, const Descriptor& descriptor,
                                    TQ::YBackupFile& file, YJobContextBase* jobContext) {
  const uint32_t decision = ProcessFileMetaData(context, descriptor, file, jobContext);
  if (decision == FILE_UNCHANGED || decision == FILE_HANDLED) return decision;
  // Reached only when the file is to be sent. The raw stream is opened with stream type 0 and no
  // name.
  if (file.GetAttributes() & kFileAttributeEncrypted)
    SignalDataBegin(*context, VAM_DATA_TYPE_WINDOWS_ENCRYPTED, 0, nullptr);
  return decision;
}

void YHeaderManager::SignalStreamBegin(const GroupContext& context, const Stream& stream) {
  SignalDataBegin(*context, ParseDataTypeFromStream(stream), stream->GetId(),
                  stream->GetName().c_str());
}

void YHeaderManager::SignalStreamData(const GroupContext& context, const Stream& stream) {
  SignalStreamData(context, static_cast<const TQ::IDataReader&>(*stream));
}

void YHeaderManager::SignalStreamData(const GroupContext& context, const TQ::IDataReader& reader) {
  const uint32_t dataType = UnhandledStreamType(reader);
  if (dataType == NO_DATA_TYPE) return;
  SignalData(*context, reader, context->m_partSize, dataType, reader.GetId());
}

void YHeaderManager::SignalStreamEnd(const GroupContext& context, const Stream& stream,
                                     bool lastStream) {
  // Taking the hash also restarts it, so the next stream of the context begins from nothing.
  const TQ::YString hash = context->FinishStreamHash();
  SignalDataEnd(*context, hash, UnhandledStreamType(*stream), stream->GetId(), lastStream);
}

void YHeaderManager::SignalObjectXml(const TiXmlDocument& document) {
  auto* vss = dynamic_cast<YVssObjectContext*>(m_objectContext);
  // In a context that is not a snapshot context the cast gives null, and the plain object XML type
  // is used.
  const bool differential =
      vss && vss->m_vssManager.GetSnapMode() == YVssManager::SNAP_MODE_DIFFERENTIAL;
  SendObjectXml(document, differential ? VAM_STREAM_TYPE_OBJECT_XML_DIFFERENTIAL
                                       : VAM_STREAM_TYPE_OBJECT_XML);
}

// The object's own manager goes before the job's. A null object or job context needs no check of
// its own, since dynamic_cast of null gives null: the first falls through to the job, the second
// ends in the raise.
YVssManager& YHeaderManager::ServingVssManager(YObjectContextBase* objectContext,
                                               YJobContextBase* jobContext, const char* function) {
  auto* vss = dynamic_cast<YVssObjectContext*>(objectContext);
  auto* object = vss ? dynamic_cast<YVssObject*>(vss->m_object.get()) : nullptr;
  // The object asks for its context by shared pointer; this one does not own.
  if (object) return object->VssMgr(YObjectBase::Context(YObjectBase::Context(), vss));
  auto* job = dynamic_cast<YJobContext*>(jobContext);
  if (!job)
    TQ::YRaiseInfo(CRITICAL, 36, TQ::YERROR_KIND_STATUS, __LINE__, kSource, function,
                   "No snapshot manager for the job", VamDriver());
  return job->VssMgr();
}

// Works in two passes: the first converts the paths and adds up their length, the second writes
// them into a header sized once. The header must not be resized in between, as windows points into
// it.
void YHeaderManager::BuildFileMetaData(const GroupContext& context, const Descriptor& descriptor,
                                       TQ::YBackupFile& file, YJobContextBase* jobContext) {
  YVssManager& vss =
      ServingVssManager(m_objectContext, jobContext, "YHeaderManager::BuildFileMetaData");
  std::vector<std::pair<std::u16string, std::u16string>> entries;
  uint64_t units = 0;
  for (const TQ::YBackupFile::PathPair& pair : file.GetPaths()) {
    // Converted before counting because the length is in UTF-16 units, which differ from UTF-8
    // bytes for names outside ASCII. Only the path is mapped back from the snapshot; the second
    // text is taken as it is.
    entries.emplace_back(platform::Utf8ToUtf16Text(vss.GetOriginalPath(descriptor, pair.first)),
                         platform::Utf8ToUtf16Text(pair.second));
    units += entries.back().first.size() + entries.back().second.size();
  }
  // For C:\d\a.txt with an empty second text: 136 + 2 * 10 + 6 + 4 = 166 bytes. The sum is kept in
  // 64 bits so that the check below sees a length too large for the 32-bit header field.
  const uint64_t length = VAM_FILE_METADATA_WINDOWS_PATHS + 2 * units +
                          uint64_t{kEntryTail} * entries.size() + kListEnd;
  if (length > 0xFFFFFFFFu)
    TQ::YRaiseInfo(CRITICAL, 36, TQ::YERROR_KIND_STATUS, __LINE__, kSource,
                   "YHeaderManager::BuildFileMetaData", "Path list too long", VamDriver());
  YVamHeader& header = context->m_metadataHeader;
  header.Resize(static_cast<uint32_t>(length), false);
  // The context's header is used again for file after file. Clearing it removes the previous
  // file's bytes and supplies the zeros that the fields left unset and the NUL units below rely
  // on.
  header.Clear();
  auto* windows = header.Cast<_tagVAM_FILE_METADATA_WINDOWS>();
  windows->base.signature = VAM_FILE_METADATA_SIGNATURE_WINDOWS;
  windows->base.marker = VAM_FILE_METADATA_MARKER_WINDOWS;
  windows->base.headerLength = static_cast<uint32_t>(length);
  windows->reparseTag = file.GetReparseType();
  windows->fileSize = file.GetSize();
  windows->creationTime = file.GetCreateTime();
  windows->lastWriteTime = file.GetLastWriteTime();
  // The server compares headers: an access alone must not make a change.
  windows->lastAccessTime = windows->lastWriteTime;
  const uint32_t attributes = file.GetAttributes();
  // The archive bit is forced on, so that a file gaining or losing it does not change the header.
  // The directory test below uses the attributes as read.
  windows->attributes = attributes | kFileAttributeArchive;
  windows->pathCount = static_cast<uint32_t>(entries.size());
  uint32_t at = VAM_FILE_METADATA_WINDOWS_PATHS;
  // Appends the text at the running offset and moves on by its bytes. Empty text is skipped, so no
  // zero-length range is asked of the header.
  const auto put = [&header, &at](const std::u16string& text) {
    const uint32_t bytes = static_cast<uint32_t>(text.size() * sizeof(char16_t));
    if (bytes) std::memcpy(header.RawOffset<unsigned char>(at, bytes), text.data(), bytes);
    at += bytes;
  };
  for (const auto& entry : entries) {
    put(entry.first);
    put(u"*");
    put(entry.second);
    at += 4;  // two NUL units, zero already
  }
  // Ends the list and brings the offset exactly to length.
  put(u"\n\n");
  // A file has its change time stored here and is done, with its streams unread. A directory goes
  // on, and the same field takes a digest of its streams.
  if (!(attributes & kFileAttributeDirectory)) {
    windows->changeTime = file.GetChangeTime();
    return;
  }
  // Every byte of every stream counts, so that a change anywhere in a
  // folder's streams changes its header.
  TQ::YMd5 md5;
  TQ::YHeapPtr<unsigned char> buffer(kDirectoryReadSize, "Vam: Directory stream buffer");
  while (const std::shared_ptr<TQ::YStreamInfo> stream = file.GetNextStream()) {
    for (;;) {
      const uint64_t read = stream->Read(buffer, kDirectoryReadSize);
      if (read == 0) break;
      // The count is 64 bits wide and is capped at the buffer size, so the narrowing cannot cut it
      // and the digest does not read past the buffer.
      md5.Update(buffer,
                 static_cast<uint32_t>(read > kDirectoryReadSize ? kDirectoryReadSize : read));
    }
  }
  header.Cast<_tagVAM_FILE_METADATA_WINDOWS>()->changeTime = md5.Finalize64bit();
  file.Reopen();
}
