// Base of the backup and restore transfer objects: the current piece with
// its accessors, the statistics of the last info-stats piece, the object's
// path and connection, and the static helpers of the options XML, the
// object XML and the file metadata header.
//
// Pieces come from the agent: every accessor reads within the current
// piece's size word (ods++/client/vam_piece_reader.h). Accessors throw
// TQ::YError (24, 36) without a current piece or with one of another type
// than they need, and (CRITICAL, 36) for a piece too short for its field.
// No lock: the thread that steps through the pieces owns the object.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "dtb++/client/y_ent_path.h"
#include "ods++/client/vam_piece_reader.h"
#include "ods++/server/vam/header/piece/piece_format.h"
#include "sup++/core/y_base.h"
#include "sup++/core/y_heap_ptr.h"
#include "sup++/core/y_variable_structure_parser.h"
#include "sup++/net/y_connection.h"
#include "sup++/text/y_string.h"

class TiXmlDocument;

namespace ODS {

class YEntOdsVamObject : public TQ::YBase {
 public:
  static constexpr uint32_t DEFAULT_BUFFER_COUNT = 32;

  explicit YEntOdsVamObject(uint32_t bufferCount = DEFAULT_BUFFER_COUNT);
  // The connection, the path and the parser go in that order.
  ~YEntOdsVamObject() override;

  YEntOdsVamObject(const YEntOdsVamObject&) = delete;
  YEntOdsVamObject& operator=(const YEntOdsVamObject&) = delete;

  virtual bool GetNextPiece() = 0;
  virtual uint64_t GetSizeTotal() const;
  virtual TQ::YString GetThroughput() const;
  virtual uint32_t GetObjectQueueUsedPercent() = 0;
  virtual uint32_t GetObjectQueueTotalCount() = 0;
  virtual uint32_t GetObjectQueueUsedCount() = 0;
  virtual uint64_t GetObjectQueueMemorySize() = 0;
  virtual uint32_t GetPiecesQueueUsedCount() const;
  virtual uint32_t GetPiecesQueueTotalCount() const;
  virtual uint32_t GetPiecesQueueUsedPercent() const;
  virtual uint64_t GetPiecesQueueMemorySize() const;
  virtual uint32_t GetDispatchQueueUsedCount() const;
  virtual uint32_t GetDispatchQueueTotalCount() const;
  virtual uint32_t GetDispatchQueueUsedPercent() const;
  virtual uint32_t GetPieceGroupId() const;
  virtual uint64_t GetSizeSkipped() const;
  virtual uint64_t GetCountUnchanged() const;
  virtual uint64_t GetCountNew() const;
  virtual uint64_t GetCountHardLink() const;
  virtual uint64_t GetSizeStore() const;
  virtual uint64_t GetCountRemoved() const;
  virtual uint64_t GetCountTotal() const;
  virtual uint64_t GetCountFailed() const;
  virtual uint64_t GetCountMediumFile() const;
  virtual uint64_t GetCountLargeFile() const;
  virtual uint64_t GetCountSmallFile() const;
  virtual TQ::YString GetQueueStatus() = 0;
  virtual TQ::YString GetEffectiveThroughput() const;
  virtual uint64_t GetProcessMemoryUsage() const;

  DTB::YEntPath GetPath() const { return m_objectPath; }

  // Current piece header fields.
  VAM_PIECE_TYPES GetPieceType() const;
  uint32_t GetPieceFlags() const;
  uint32_t GetPieceSubGroupId() const;
  uint32_t GetPieceDatabaseId() const;
  bool IsPieceAssociated() const;
  uint64_t GetPieceSequenceId() const;
  VAM_DATA_TYPES GetPieceDataType() const;
  uint32_t GetPieceStreamType() const;
  uint64_t GetPieceOffset() const;
  // Changes the header in place and marks it with flag 0x40.
  void SetPieceDatabaseId(uint32_t id);
  TQ::YString GetPieceString() const;

  // Info pieces: warning (type 8, at least 80 bytes) and file error (type
  // 5, at least 340 bytes).
  uint32_t GetInfoWarning_Error() const;
  TQ::YString GetInfoWarning_Summary() const;
  uint32_t GetInfoFileError_Error() const;
  TQ::YString GetInfoFileError_Summary() const;
  uint32_t GetInfoFileError_Attributes() const;
  TQ::YString GetInfoFileError_Path() const;

  // A file metadata header of at least 20 bytes, read by YVamHeaderUtil.
  static uint32_t FileMetaData_GetHeaderLength(const TQ::YHeapPtr<unsigned char>& buffer);
  static uint64_t FileMetaData_GetFileSize(const TQ::YHeapPtr<unsigned char>& buffer);
  static uint32_t FileMetaData_GetFileAttributes(const TQ::YHeapPtr<unsigned char>& buffer);
  static uint32_t FileMetaData_GetFilePathCount(const TQ::YHeapPtr<unsigned char>& buffer);
  static TQ::YString FileMetaData_GetFilePath(const TQ::YHeapPtr<unsigned char>& buffer,
                                              uint32_t index);

  // The options document sent with an open request; each call returns the
  // new text.
  static TQ::YString OptionsXml_Initialize();
  static TQ::YString OptionsXml_AddFileInclusion(const TQ::YString& xml, const TQ::YString& path,
                                                 const TQ::YString& fileSpec, bool isRecursive,
                                                 bool report);
  static TQ::YString OptionsXml_AddFileExclusion(const TQ::YString& xml, const TQ::YString& path,
                                                 const TQ::YString& fileSpec, bool isRecursive,
                                                 bool report);
  static TQ::YString OptionsXml_AddAllSchedulesFileInclusion(const TQ::YString& xml,
                                                             const TQ::YString& path);
  static TQ::YString OptionsXml_SetOption(const TQ::YString& xml, const TQ::YString& type,
                                          const TQ::YString& name1, const TQ::YString& value1);
  static TQ::YString OptionsXml_SetOption(const TQ::YString& xml, const TQ::YString& type,
                                          const TQ::YString& name1, const TQ::YString& value1,
                                          const TQ::YString& name2, const TQ::YString& value2);
  static TQ::YString OptionsXml_SetOption(const TQ::YString& xml, const TQ::YString& type,
                                          const TQ::YString& name1, const TQ::YString& value1,
                                          const TQ::YString& name2, const TQ::YString& value2,
                                          const TQ::YString& name3, const TQ::YString& value3);
  static TQ::YString OptionsXml_SetOption(const TQ::YString& xml, const TQ::YString& type,
                                          const TQ::YString& name1, const TQ::YString& value1,
                                          const TQ::YString& name2, const TQ::YString& value2,
                                          const TQ::YString& name3, const TQ::YString& value3,
                                          const TQ::YString& name4, const TQ::YString& value4);

  // The object XML the agent keeps for an object.
  static uint32_t ObjectXml_GetObjectRestoreOrder(const TQ::YString& xml);
  static DTB::YEntPath ObjectXml_GetObjectPath(const TQ::YString& xml);

 protected:
  // A queue's use in whole percent (0 for an empty queue).
  static uint32_t Percent(uint32_t used, uint32_t total) {
    return total == 0 ? 0 : static_cast<uint32_t>(uint64_t{used} * 100 / total);
  }
  virtual void InitializeQueues() {}
  virtual bool GetNextPieces() = 0;
  // Keeps the first 516 bytes of an info-stats piece (at most its size,
  // the rest zero).
  virtual void EstablishCurrentPieceState();
  virtual void EstablishLastPieceState() {}

  // The current piece; (24, 36) naming GetCurrentPiece without one, or
  // after a trace line when its type is not required.
  _tagVAM_PIECE_HDR* GetCurrentPiece() const;
  _tagVAM_PIECE_HDR* GetCurrentPiece(VAM_PIECE_TYPES required) const;
  const _tagVAM_PIECE_INFO_STATS_HDR& Statistics() const { return m_statistics; }

  static void ParseXml(const TQ::YString& text, TiXmlDocument& document);
  static TQ::YString FormatXml(const TiXmlDocument& document);
  static void AddSelectionToXml(const TQ::YString& path, const TQ::YString& fileSpec,
                                bool isRecursive, bool report, const TQ::YString& elementName,
                                TiXmlDocument& document);
  static void AddObjectOptionToXml(const TQ::YString& type, const TQ::YString& name1,
                                   const TQ::YString& value1, TiXmlDocument& document);
  static void AddObjectOptionToXml(const TQ::YString& type, const TQ::YString& name1,
                                   const TQ::YString& value1, const TQ::YString& name2,
                                   const TQ::YString& value2, TiXmlDocument& document);
  static void AddObjectOptionToXml(const TQ::YString& type, const TQ::YString& name1,
                                   const TQ::YString& value1, const TQ::YString& name2,
                                   const TQ::YString& value2, const TQ::YString& name3,
                                   const TQ::YString& value3, TiXmlDocument& document);
  static void AddObjectOptionToXml(const TQ::YString& type, const TQ::YString& name1,
                                   const TQ::YString& value1, const TQ::YString& name2,
                                   const TQ::YString& value2, const TQ::YString& name3,
                                   const TQ::YString& value3, const TQ::YString& name4,
                                   const TQ::YString& value4, TiXmlDocument& document);

  _tagVAM_PIECE_HDR* m_currentPiece;
  TQ::YVariableStructureParser m_pieceParser;
  uint64_t m_openTime;
  _tagVAM_PIECE_INFO_STATS_HDR m_statistics;
  uint64_t m_objectHandle;
  uint32_t m_bufferCount;
  DTB::YEntPath m_objectPath;
  TQ::YConnection m_connection;

 private:
  // The current piece or (24, 36) naming function.
  const _tagVAM_PIECE_HDR* Current(const char* function) const;
  // The current piece of that type, at least least bytes long.
  YVamPieceReader InfoPiece(VAM_PIECE_TYPES type, uint32_t least, const char* function) const;
  // Parses xml, appends one "Option" with these attributes after "Type"
  // and prints it.
  static TQ::YString WithOption(const TQ::YString& xml, const TQ::YString& type,
                                const std::vector<std::pair<TQ::YString, TQ::YString>>& pairs);
  // Parses xml, adds one descriptor to the container and prints it.
  static TQ::YString WithSelection(const TQ::YString& xml, const TQ::YString& path,
                                   const TQ::YString& fileSpec, bool isRecursive, bool report,
                                   const char* container);
};

}  // namespace ODS
