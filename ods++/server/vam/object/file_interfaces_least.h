// The object's interface for the file index: its callbacks are declared.
#pragma once

#include <cstdint>
#include <memory>

#include "ods++/server/vam/database/y_vam_database.h"

class YObjectContext;

class IVamDatabase {
 public:
  // FileNotSeen: the record was not touched by this backup session.
  enum RemoveReason : uint32_t { FileNotSeen = 0, FileMissing = 1, FileNotSelected = 2 };

  virtual ~IVamDatabase() {}

  // Whether the file index may drop the record: true once the removal is
  // reported to the server.
  virtual bool ReportRemovedFile(const std::shared_ptr<YObjectContext>& context,
                                 const YVamDatabase::YFileRecord& record, RemoveReason reason) = 0;
  // Whether a record written after the last commit (sequence id) goes.
  virtual bool RemoveUncommittedFileKey(const std::shared_ptr<YObjectContext>& context,
                                        const YVamDatabase::YFileRecord& record, uint64_t sequenceId) = 0;
  virtual bool RemoveUncommittedXmlKey(const std::shared_ptr<YObjectContext>& context,
                                       const YVamDatabase::YXmlRecord& record, uint64_t sequenceId) = 0;
};

