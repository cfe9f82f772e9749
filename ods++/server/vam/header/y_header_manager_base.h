// The header manager of one object: it turns what the object tells the
// server into pieces and hands each to the object's pieces manager. It
// hands out the object's piece sequence ids and group ids, sends the
// object XML as a stream of its own, and reports file errors, excluded
// and removed files as info pieces. The per-stream state is the caller's
// group context; the Windows header manager (derived) adds the file
// metadata and the backup streams of files.
//
// Locking: m_lock guards both counters; it is held across AddPiece only in
// SignalFileRemoved (then the file index lock and the pieces lock follow).
// Several file streams call in at once, each with its own group context.
//
// Throws TQ::YError: what the pieces manager, the file index and the data
// readers throw, unchanged; every operation but SignalFileError (CRITICAL,
// 36) from TQ::YAutoPtr<YPiecesManager>::Cast when the object context has
// no backup pieces manager; (CRITICAL, 36) before Initialize.
#pragma once

#include <tinyxml.h>

#include <cstdint>
#include <memory>

#include "ods++/server/vam/header/y_header_group_context.h"
#include "sup++/core/y_base.h"
#include "sup++/core/y_error.h"
#include "sup++/filter/y_file_descriptor.h"
#include "sup++/text/y_string.h"
#include "sup++/thread/y_mutex.h"
#include "sup++/win/y_backup_file.h"
#include "sup++/win/y_data_reader.h"
#include "sup++/win/y_stream_info.h"

class YJobContextBase;
class YObjectContextBase;
class YPiecesBackupManager;

class YHeaderManagerBase : public TQ::YBase {
 public:
  using GroupContext = std::shared_ptr<YHeaderGroupContext>;
  using Descriptor = std::shared_ptr<TQ::YFileDescriptor>;
  using Stream = std::shared_ptr<TQ::YStreamInfo>;
  // SignalFile's decisions.
  enum : uint32_t {
    FILE_UNCHANGED = 0,
    FILE_NEW = 1,
    FILE_CHANGED = 2,
    FILE_HANDLED = 3,
  };
  enum : uint32_t { NO_DATA_TYPE = 0xFFFFFFFF };
  static constexpr const char* kLockName = "Vam: Header manager lock";

  YHeaderManagerBase();
  ~YHeaderManagerBase() override;

  // Binds the object context (not owned: it embeds the manager); sequence
  // counter 1, group counter 0.
  virtual void Initialize(YObjectContextBase* objectContext);
  // The end of the object's data with its status; nothing to end.
  virtual void EndOfData(const TQ::YError& status) {}
  void EndOfData() { EndOfData(TQ::YError()); }
  virtual void Deinitialize() {}

  // The file's metadata stream, after the pieces manager's decision; the
  // decision (FILE_*). Unchanged and handled files send nothing.
  virtual uint32_t SignalFile(const GroupContext& context, const Descriptor& descriptor,
                              TQ::YBackupFile& file, YJobContextBase* jobContext) = 0;
  // The info-file-error piece of the group; the pieces manager (any kind)
  // learns the path, a folder's with '\' appended.
  virtual void SignalFileError(const GroupContext& context, const TQ::YString& path,
                               uint32_t attributes, const TQ::YError& error);
  // An info-file-removed piece when the file index holds the path, whose
  // removal is then queued; nothing otherwise.
  virtual void SignalFileRemoved(const GroupContext& context, const TQ::YString& path,
                                 bool isDirectory);
  // The removal of a path the index holds, then the info-file-excluded
  // piece, both in a plain group context of their own.
  virtual void SignalFileExcluded(const TQ::YString& path);
  // One backup stream: its data-begin, data pieces and data-end.
  virtual void SignalStreamBegin(const GroupContext& context, const Stream& stream) = 0;
  virtual void SignalStreamData(const GroupContext& context, const Stream& stream) = 0;
  virtual void SignalStreamEnd(const GroupContext& context, const Stream& stream,
                               bool lastStream) = 0;
  // The object XML (printed with tabs) as one stream of a plain group,
  // stream type 1, after the pieces manager has kept it.
  virtual void SignalObjectXml(const TiXmlDocument& document);
  virtual void BuildFileMetaData(const GroupContext& context, const Descriptor& descriptor,
                                 TQ::YBackupFile& file, YJobContextBase* jobContext) = 0;
  // The data type of a stream's manager; here every manager is unknown
  // (traced, NO_DATA_TYPE).
  virtual uint32_t ParseDataTypeFromStream(const Stream& stream);

  // The last sequence id handed out.
  uint64_t GetNextSequenceId();
  // The next piece gets id + 1.
  void SetNextSequenceId(uint64_t id);
  uint64_t IncrementSequenceId();
  // After 0xFFFFFFFE comes 0xFFFFFFFF, and the counter goes on at 1.
  uint32_t GetNextGroupId();

  TQ::YMutex& GetLock() { return m_lock; }
  YObjectContextBase* GetContext() const { return m_objectContext; }

 protected:
  // The steps the operations share.
  void SignalDataBegin(YHeaderGroupContext& context, uint32_t dataType, uint32_t streamType,
                       const char* name);
  // Cuts the reader's data into data pieces of chunkSize bytes at most,
  // each of more than 512 bytes after its content-hash piece.
  void SignalData(YHeaderGroupContext& context, const TQ::IDataReader& reader, uint32_t chunkSize,
                  uint32_t dataType, uint32_t streamType);
  void SignalDataHash(YHeaderGroupContext& context, uint32_t dataType, uint32_t streamType,
                      uint64_t hashId, uint64_t dataId, uint32_t length, const char* hash);
  void SignalDataEnd(YHeaderGroupContext& context, const TQ::YString& hash, uint32_t dataType,
                     uint32_t streamType, bool lastStream);
  // One memory buffer as a whole stream (the object XML in one piece).
  void SignalBuffer(YHeaderGroupContext& context, const unsigned char* buffer, uint32_t length,
                    uint32_t dataType, uint32_t streamType, bool lastStream);
  void SignalBufferGroup(const unsigned char* buffer, uint32_t length, uint32_t dataType,
                         uint32_t streamType, bool lastStream);
  // Builds the metadata header, asks for the decision and, for a new or
  // changed file, sends the metadata stream.
  uint32_t ProcessFileMetaData(const GroupContext& context, const Descriptor& descriptor,
                               TQ::YBackupFile& file, YJobContextBase* jobContext);
  void SendObjectXml(const TiXmlDocument& document, uint32_t streamType);

  // The bound object context; (CRITICAL, 36) before Initialize.
  YObjectContextBase& ObjectContext();
  // The backup pieces manager (36 when the context has another kind).
  YPiecesBackupManager& BackupPieces();
  void AddPiece(YHeaderGroupContext& context, YVamPiecesHeader& piece);
  void Trace(uint32_t level, const TQ::YString& text);

  YObjectContextBase* m_objectContext;  // not owned: the context embeds the manager
  TQ::YMutex m_lock;
  uint32_t m_groupCounter;     // the last group id handed out
  uint64_t m_sequenceCounter;  // the last sequence id handed out
};
