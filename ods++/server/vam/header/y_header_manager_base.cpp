/*
 * Turns what one object reports into pieces for its pieces manager. A signal builds header and
 * body in a buffer of the group context, numbers the piece from a shared counter and hands it
 * over. A stream passes through SignalDataBegin, SignalData and SignalDataEnd in that order with
 * one context, whose sub-group, stream offset and stream hash link the three. File metadata and
 * object XML are memory buffers that take the same path through SignalBuffer. m_lock guards the
 * counters and is taken again while already held, so the mutex has to be re-entrant.
 */
#include "ods++/server/vam/header/y_header_manager_base.h"

#include <cstring>
#include <typeinfo>

#include "ods++/server/vam/core/vam_driver.h"
#include "ods++/server/vam/object/y_object_context_base.h"
#include "ods++/server/vam/pieces/y_pieces_backup_manager.h"
#include "sup++/core/y_raise.h"
#include "sup++/util/number_string.h"
#include "sup++/win/class_trace.h"
#include "sup++/win/y_memory_data_reader.h"
#include "sup/text/utf8_string.h"
#include "sup/trace/trace.h"

namespace {

const char kSource[] = "ods++/server/vam/header/y_header_manager_base.cpp";
constexpr uint32_t kFileAttributeDirectory = 0x10;

TQ::YString Decimal(uint64_t value) { return TQ::YUtil::NumberToString(value); }

// A hash text into its 74-byte field (zeroed by the piece's Initialize).
void PutHash(char* field, const TQ::YString& hash) {
  // Copies at most one byte less than the field, so a zero stays behind the text: 74 bytes take up
  // to 73 characters and a longer hash is cut. The field must still be zero, or the tail of an
  // older hash would follow a shorter one.
  std::memcpy(field, hash.c_str(), std::min<size_t>(hash.size(), VAM_PIECE_HASH_FIELD - 1));
}

uint32_t PathPieceSize(uint32_t fixed, const TQ::YString& path, const char* function) {
  // Compares by subtraction because the sum itself could wrap. With fixed at 100 the longest path
  // accepted is 0xFFFFFF9B bytes, giving exactly 0xFFFFFFFF; one byte more raises 36.
  if (path.size() > 0xFFFFFFFFu - fixed)
    TQ::YRaiseInfo(CRITICAL, 36, TQ::YERROR_KIND_STATUS, __LINE__, kSource, function,
                   "Path too long for a piece", VamDriver());
  return fixed + static_cast<uint32_t>(path.size());
}

}  // namespace

YHeaderManagerBase::YHeaderManagerBase()
    : TQ::YBase("YHeaderManagerBase", true),
      m_objectContext(nullptr),
      m_lock(kLockName),
      m_groupCounter(0),
      m_sequenceCounter(1) {}

YHeaderManagerBase::~YHeaderManagerBase() {}

void YHeaderManagerBase::Initialize(YObjectContextBase* objectContext) {
  TQ::YMutex::YLock lock = m_lock.Lock();
  m_objectContext = objectContext;
  m_sequenceCounter = 1;
  m_groupCounter = 0;
}

uint64_t YHeaderManagerBase::GetNextSequenceId() {
  TQ::YMutex::YLock lock = m_lock.Lock();
  return m_sequenceCounter;
}

void YHeaderManagerBase::SetNextSequenceId(uint64_t id) {
  TQ::YMutex::YLock lock = m_lock.Lock();
  m_sequenceCounter = id;
  Trace(CRITICAL, "Set next sequence id to " + Decimal(id));
}

uint64_t YHeaderManagerBase::IncrementSequenceId() {
  TQ::YMutex::YLock lock = m_lock.Lock();
  return ++m_sequenceCounter;
}

uint32_t YHeaderManagerBase::GetNextGroupId() {
  TQ::YMutex::YLock lock = m_lock.Lock();
  const uint32_t id = ++m_groupCounter;
  // All ones marks the plain groups; the counter goes on below it.
  if (id == YHeaderGroupContext::NO_GROUP) m_groupCounter = 1;
  return id;
}

// Prefixes the runtime class, so a derived manager's lines carry its own name. The level test
// spares the class look-up and the output, but the caller has built the text by then.
void YHeaderManagerBase::Trace(uint32_t level, const TQ::YString& text) {
  if (!TQ::ClassTraceOn(level)) return;
  Msg(level, "%s %s", TQ::YUtil::GetClassNameFromTypeInfo(typeid(*this)).c_str(), text.c_str());
}

YObjectContextBase& YHeaderManagerBase::ObjectContext() {
  if (!m_objectContext)
    TQ::YRaiseInfo(CRITICAL, 36, TQ::YERROR_KIND_STATUS, __LINE__, kSource,
                   "YHeaderManagerBase::ObjectContext", "Header manager not initialized",
                   VamDriver());
  return *m_objectContext;
}

YPiecesBackupManager& YHeaderManagerBase::BackupPieces() {
  return *ObjectContext().m_piecesManager.Cast<YPiecesBackupManager>();
}

void YHeaderManagerBase::AddPiece(YHeaderGroupContext& context, YVamPiecesHeader& piece) {
  BackupPieces().AddPiece(&context, piece.Header());
}

void YHeaderManagerBase::SignalDataBegin(YHeaderGroupContext& context, uint32_t dataType,
                                         uint32_t streamType, const char* name) {
  // Comes before Initialize, which copies the sub-group id into the header; later, the data-begin
  // would still carry the previous sub-group.
  context.NextSubGroup();
  const uint32_t nameLength = name ? Utf8bytesz(name) : 0;
  YVamPiecesHeader& piece = context.m_firstPiece;
  piece.Initialize(context, VAM_PIECE_DATA_BEGIN_SIZE + nameLength, VAM_PIECE_TYPE_DATA_BEGIN,
                   dataType, streamType, IncrementSequenceId());
  if (nameLength) std::memcpy(piece.At(VAM_PIECE_DATA_BEGIN_SIZE, nameLength), name, nameLength);
  auto* begin = piece.Cast<_tagVAM_PIECE_DATA_BEGIN_HDR>();
  begin->nameLength = nameLength;
  begin->header.databaseId = context.GetDatabaseId();
  if (dataType == VAM_DATA_TYPE_FILE) {
    // The class is the one ProcessFileMetaData stored in the context. Flags are or-ed in, since
    // Initialize may already have set the group-start bit.
    if (context.GetFileClass() == YHeaderGroupContext::FILE_CLASS_CHANGED)
      begin->header.flags |= VAM_PIECE_FLAG_CHANGED_FILE;
    if (context.GetFileClass() == YHeaderGroupContext::FILE_CLASS_NEW)
      begin->header.flags |= VAM_PIECE_FLAG_NEW_FILE;
  }
  AddPiece(context, piece);
}

// Two ids are drawn before each read, also for small pieces and for the last, empty read, so the
// ids have gaps. With the counter at 10, no other stream running and 1500 bytes in chunks of 1000:
// 11 and 12 go to the hash and data pieces of the first 1000 bytes, 14 to the unhashed 500 bytes
// with 13 unused, 15 and 16 are spent on the empty read, and the data-end takes 17.
void YHeaderManagerBase::SignalData(YHeaderGroupContext& context, const TQ::IDataReader& reader,
                                    uint32_t chunkSize, uint32_t dataType, uint32_t streamType) {
  // A chunk of 0 would read nothing and end the loop at once, sending an empty stream without an
  // error. The upper bound keeps chunkSize plus the header within 32 bits.
  if (chunkSize == 0 || chunkSize > 0xFFFFFFFFu - VAM_PIECE_DATA_DATA_SIZE)
    TQ::YRaiseInfo(CRITICAL, 36, TQ::YERROR_KIND_STATUS, __LINE__, kSource,
                   "YHeaderManagerBase::SignalData", "Bad data piece size", VamDriver());
  // Not m_firstPiece: SignalDataHash builds in that one while this piece is still waiting to go
  // out.
  YVamPiecesHeader& piece = context.m_dataPiece;
  uint64_t hashId = 0, dataId = 0;
  // The pair is taken under one hold of the lock, so that it is adjacent;
  // the data is read without it.
  const auto next = [&]() -> uint32_t {
    {
      TQ::YMutex::YLock lock = m_lock.Lock();
      hashId = IncrementSequenceId();
      dataId = IncrementSequenceId();
    }
    // The read fills the body and the piece is cut to what it read.
    piece.Initialize(context, chunkSize + VAM_PIECE_DATA_DATA_SIZE, VAM_PIECE_DATA_DATA_SIZE,
                     VAM_PIECE_TYPE_DATA_DATA, dataType, streamType, dataId);
    const uint64_t read = reader.Read(piece.At(VAM_PIECE_DATA_DATA_SIZE, chunkSize), chunkSize);
    // A count above what was asked for is cut to chunkSize, since n becomes the piece's length and
    // must stay inside the buffer.
    return read > chunkSize ? chunkSize : static_cast<uint32_t>(read);
  };
  for (uint32_t n = next(); n > 0; n = next()) {
    auto* data = piece.Cast<_tagVAM_PIECE_DATA_DATA_HDR>();
    data->header.databaseId = context.GetDatabaseId();
    // Initialize wrote the size of a full chunk. After a short read the bytes behind n are neither
    // filled nor cleared, and the smaller size keeps them out of the piece.
    data->header.size = n + VAM_PIECE_DATA_DATA_SIZE;
    data->cData = n;
    const TQ::YString hash = context.HashData(piece.At(VAM_PIECE_DATA_DATA_SIZE, n), n);
    PutHash(data->dataHash, hash);
    // Strictly more than the limit: with the 512 bytes named in the class declaration, 512 go out
    // flagged as unhashed and 513 get a hash piece first. Both carry the hash text in dataHash.
    if (n > VAM_PIECE_UNHASHED_LIMIT) {
      SignalDataHash(context, dataType, streamType, hashId, dataId, n, hash.c_str());
      BackupPieces().ReportDataThroughput(n);
    } else {
      data->header.flags |= VAM_PIECE_FLAG_UNHASHED;
    }
    AddPiece(context, piece);
  }
}

void YHeaderManagerBase::SignalDataHash(YHeaderGroupContext& context, uint32_t dataType,
                                        uint32_t streamType, uint64_t hashId, uint64_t dataId,
                                        uint32_t length, const char* hash) {
  YVamPiecesHeader& piece = context.m_firstPiece;
  piece.Initialize(context, VAM_PIECE_DATA_HASH_SIZE, VAM_PIECE_TYPE_DATA_HASH, dataType,
                   streamType, hashId);
  auto* announce = piece.Cast<_tagVAM_PIECE_DATA_HASH_HDR>();
  // Names the data piece still to come; set after Initialize, which writes the no-association
  // value here.
  announce->header.association = dataId;
  announce->header.databaseId = context.GetDatabaseId();
  announce->cData = length;
  PutHash(announce->dataHash, hash);
  AddPiece(context, piece);
}

void YHeaderManagerBase::SignalDataEnd(YHeaderGroupContext& context, const TQ::YString& hash,
                                       uint32_t dataType, uint32_t streamType, bool lastStream) {
  YVamPiecesHeader& piece = context.m_firstPiece;
  piece.Initialize(context, VAM_PIECE_DATA_END_SIZE, VAM_PIECE_TYPE_DATA_END, dataType, streamType,
                   IncrementSequenceId());
  auto* end = piece.Cast<_tagVAM_PIECE_DATA_END_HDR>();
  end->header.databaseId = context.GetDatabaseId();
  PutHash(end->streamHash, hash);
  if (lastStream) end->header.flags |= VAM_PIECE_FLAG_LAST_STREAM;
  if (dataType == VAM_DATA_TYPE_FILE) {
    if (context.GetFileClass() == YHeaderGroupContext::FILE_CLASS_CHANGED)
      end->header.flags |= VAM_PIECE_FLAG_CHANGED_FILE;
    if (context.GetFileClass() == YHeaderGroupContext::FILE_CLASS_NEW)
      end->header.flags |= VAM_PIECE_FLAG_NEW_FILE;
  }
  AddPiece(context, piece);
  // Must follow Initialize above, which copies the stream offset into the data-end; reset earlier,
  // the end piece would carry the reset offset instead of the stream's own.
  context.ResetStreamOffset();
}

void YHeaderManagerBase::SignalBuffer(YHeaderGroupContext& context, const unsigned char* buffer,
                                      uint32_t length, uint32_t dataType, uint32_t streamType,
                                      bool lastStream) {
  SignalDataBegin(context, dataType, streamType, nullptr);
  // XML of 3000 bytes gets a chunk of 3000 and so a single data piece; other buffers are cut at
  // the context's m_partSize.
  const bool whole = streamType == VAM_STREAM_TYPE_OBJECT_XML ||
                     streamType == VAM_STREAM_TYPE_OBJECT_XML_DIFFERENTIAL;
  // An empty buffer still reads once, through a piece of one byte.
  const uint32_t chunk = whole ? (length ? length : 1) : context.m_partSize;
  TQ::YMemoryDataReader reader(buffer, length);
  SignalData(context, reader, chunk, dataType, streamType);
  SignalDataEnd(context, context.FinishStreamHash(), dataType, streamType, lastStream);
}

void YHeaderManagerBase::SignalBufferGroup(const unsigned char* buffer, uint32_t length,
                                           uint32_t dataType, uint32_t streamType,
                                           bool lastStream) {
  const GroupContext context = std::make_shared<YHeaderGroupContext>(m_objectContext);
  SignalBuffer(*context, buffer, length, dataType, streamType, lastStream);
}

uint32_t YHeaderManagerBase::ProcessFileMetaData(const GroupContext& context,
                                                 const Descriptor& descriptor,
                                                 TQ::YBackupFile& file,
                                                 YJobContextBase* jobContext) {
  BuildFileMetaData(context, descriptor, file, jobContext);
  YVamHeader& header = context->m_metadataHeader;
  const uint32_t decision = BackupPieces().ProcessFile(context, header, GetNextSequenceId());
  if (decision == FILE_UNCHANGED || decision == FILE_HANDLED) return decision;
  // FILE_NEW and FILE_CHANGED are stored as the file class as they are, so their values have to
  // agree with FILE_CLASS_NEW and FILE_CLASS_CHANGED. This precedes SignalBuffer, whose begin and
  // end pieces read the class for their flags.
  context->SetFileClass(decision);
  const TQ::YString group = Decimal(context->GetGroupId());
  Trace(VAM_PIECES, "Processing meta data for file " + file.GetPath() + " GroupId-" + group);
  const uint32_t length = header.Cast<_tagVAM_FILE_METADATA_BASE>()->headerLength;
  const unsigned char* bytes = header.RawOffset<unsigned char>(0, length);
  SignalBuffer(*context, bytes, length, VAM_DATA_TYPE_FILE, VAM_STREAM_TYPE_FILE_WINDOWS_METADATA,
               false);
  Trace(VAM_PIECES, "Done processing meta data for file " + file.GetPath() + " GroupId-" + group);
  return decision;
}

void YHeaderManagerBase::SignalFileError(const GroupContext& context, const TQ::YString& path,
                                         uint32_t attributes, const TQ::YError& error) {
  Trace(VAM_PIECES, "SignalFileError: " + path + ", groupId=" + Decimal(context->GetGroupId()));
  const bool folder = (attributes & kFileAttributeDirectory) != 0;
  YObjectContextBase& objectContext = ObjectContext();
  objectContext.m_piecesManager->SignalFileError(context->GetGroupId(),
                                                 folder ? path + "\\" : path);
  YVamPiecesHeader& piece = context->m_firstPiece;
  const uint32_t size =
      PathPieceSize(VAM_PIECE_INFO_FILE_ERROR_SIZE, path, "YHeaderManagerBase::SignalFileError");
  piece.Initialize(*context, size, VAM_PIECE_TYPE_INFO_FILE_ERROR, NO_DATA_TYPE, 0,
                   IncrementSequenceId());
  auto* info = piece.Cast<_tagVAM_PIECE_INFO_FILE_ERROR_HDR>();
  info->status = error.GetCcode();
  info->attributes = attributes;
  info->header.groupId = context->GetGroupId();
  info->header.databaseId = context->GetDatabaseId();
  // The path starts at sizeof *info while the size was reckoned from
  // VAM_PIECE_INFO_FILE_ERROR_SIZE, so struct and constant have to agree. The cast loses nothing,
  // as PathPieceSize has refused longer paths.
  std::memcpy(piece.At(sizeof *info, uint32_t(path.size())), path.data(), path.size());
  Utf8ncpy(info->summary, error.GetSummary().c_str(), VAM_PIECE_TEXT_FIELD);
  objectContext.m_piecesManager->AddPiece(context.get(), piece.Header());
}

void YHeaderManagerBase::SignalFileRemoved(const GroupContext& context, const TQ::YString& path,
                                           bool isDirectory) {
  // The lookup and the removal queueing are one step.
  TQ::YMutex::YLock lock = m_lock.Lock();
  const std::shared_ptr<YVamDatabase> index = ObjectContext().m_fileIndex;
  YVamDatabase::YFileRecord record;
  // Without an index or a record there is no database id to name, so nothing is sent and no
  // sequence id is used up.
  if (!index || !index->Find(path, record)) return;
  YVamPiecesHeader& piece = context->m_firstPiece;
  const uint32_t size =
      PathPieceSize(VAM_PIECE_INFO_PATH_SIZE, path, "YHeaderManagerBase::SignalFileRemoved");
  _tagVAM_PIECE_HDR* header = piece.Initialize(*context, size, VAM_PIECE_TYPE_INFO_FILE_REMOVED,
                                               NO_DATA_TYPE, 0, IncrementSequenceId());
  if (isDirectory) header->flags |= VAM_PIECE_FLAG_DIRECTORY;
  header->databaseId = static_cast<uint32_t>(record.databaseId);
  std::memcpy(piece.At(sizeof *header, uint32_t(path.size())), path.data(), path.size());
  AddPiece(*context, piece);
  // Queued after the piece: when AddPiece throws, no removal is queued for the path.
  index->QueueRemove(path, isDirectory);
}

void YHeaderManagerBase::SignalFileExcluded(const TQ::YString& path) {
  const GroupContext context = std::make_shared<YHeaderGroupContext>(m_objectContext);
  Trace(VAM_PIECESM, "SignalFileExcluded: " + path);
  // Done before the excluded piece is built, as both use this context's m_firstPiece. If the index
  // holds the path, the removed piece takes the group-start flag and the excluded piece goes
  // without it.
  SignalFileRemoved(context, path, false);
  YVamPiecesHeader& piece = context->m_firstPiece;
  const uint32_t size =
      PathPieceSize(VAM_PIECE_INFO_PATH_SIZE, path, "YHeaderManagerBase::SignalFileExcluded");
  _tagVAM_PIECE_HDR* header = piece.Initialize(*context, size, VAM_PIECE_TYPE_INFO_FILE_EXCLUDED,
                                               NO_DATA_TYPE, 0, IncrementSequenceId());
  header->databaseId = 0;
  std::memcpy(piece.At(sizeof *header, uint32_t(path.size())), path.data(), path.size());
  AddPiece(*context, piece);
}

void YHeaderManagerBase::SignalObjectXml(const TiXmlDocument& document) {
  SendObjectXml(document, VAM_STREAM_TYPE_OBJECT_XML);
}

void YHeaderManagerBase::SendObjectXml(const TiXmlDocument& document, uint32_t streamType) {
  TiXmlPrinter printer;
  printer.SetIndent("\t");
  printer.SetLineBreak("\n");
  document.Accept(&printer);
  const TQ::YString text(printer.CStr());
  const GroupContext context = std::make_shared<YHeaderGroupContext>(m_objectContext);
  // The record's id is drawn before the stream's. With the counter at 5 and a text beyond the hash
  // limit, the record gets 6, the data-begin 7, the hash 8, the data 9 and the data-end 12, the
  // empty read having used 10 and 11.
  BackupPieces().AddXmlRecord(context, text, IncrementSequenceId());
  // The NUL travels with the text.
  SignalBufferGroup(reinterpret_cast<const unsigned char*>(text.c_str()),
                    static_cast<uint32_t>(text.size() + 1), VAM_DATA_TYPE_OBJECT, streamType, true);
}

uint32_t YHeaderManagerBase::ParseDataTypeFromStream(const Stream& stream) {
  Trace(CRITICAL, "*** ParseDataTypeFromStream: UNHANDLED stream type " +
                      TQ::YUtil::GetClassNameFromTypeInfo(stream->GetType()));
  return NO_DATA_TYPE;
}
