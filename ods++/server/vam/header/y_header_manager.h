// The Windows header manager: the file metadata header of a backup file
// (paths mapped back from the snapshot), the file's metadata stream and
// its Windows backup streams by their stream managers, and the object XML
// of differential snapshot backups as stream type 2.
//
// Throws TQ::YError as YHeaderManagerBase does; BuildFileMetaData also what
// TQ::YBackupFile throws, and (CRITICAL, 36) when the job has no snapshot
// manager (not a Windows job).
#pragma once

#include <cstdint>

#include "ods++/server/vam/header/y_header_manager_base.h"

class YVssManager;

class YHeaderManager : public YHeaderManagerBase {
 public:
  YHeaderManager() {}
  ~YHeaderManager() override {}

  // The metadata stream (after the decision) and, for an encrypted file,
  // the data-begin of its raw stream.
  uint32_t SignalFile(const GroupContext& context, const Descriptor& descriptor,
                      TQ::YBackupFile& file, YJobContextBase* jobContext) override;
  // The stream's data type by its manager, its id as stream type, its name.
  void SignalStreamBegin(const GroupContext& context, const Stream& stream) override;
  // Pieces of the context's part size; a stream of an unknown manager sends
  // none (traced).
  void SignalStreamData(const GroupContext& context, const Stream& stream) override;
  // The same for data a reader gives of a stream (some ranges of it).
  void SignalStreamData(const GroupContext& context, const TQ::IDataReader& reader);
  void SignalStreamEnd(const GroupContext& context, const Stream& stream, bool lastStream) override;
  void SignalObjectXml(const TiXmlDocument& document) override;
  // The Windows layout into the context's metadata header. A directory's
  // value at offset 60 is an MD5 value of all its streams' bytes, read to
  // their ends; the file is reopened afterwards so that they read again.
  void BuildFileMetaData(const GroupContext& context, const Descriptor& descriptor,
                         TQ::YBackupFile& file, YJobContextBase* jobContext) override;
  uint32_t ParseDataTypeFromStream(const Stream& stream) override;

  // The snapshot manager that maps the object's paths: a snapshot writer
  // object's own in its context, else the job's; (CRITICAL, 36) naming
  // function outside a Windows job.
  static YVssManager& ServingVssManager(YObjectContextBase* objectContext,
                                        YJobContextBase* jobContext, const char* function);

 private:
  // Windows backup stream 1, raw encrypted stream 4, NO_DATA_TYPE else.
  static uint32_t StreamDataType(const TQ::IDataReader& stream);
  uint32_t UnhandledStreamType(const TQ::IDataReader& stream);
};
