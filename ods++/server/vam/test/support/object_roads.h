// Objects and contexts for the tests of the backup and restore roads: an
// object whose road steps a test may replace, a context that shows its
// managers to a test before it lets them go, and pieces built from a type
// and a data type.
#pragma once

#include <cstring>
#include <functional>
#include <memory>

#include "ods++/server/vam/header/piece/piece_format.h"
#include "ods++/server/vam/object/win/y_object_context.h"
#include "ods++/server/vam/test/support/object_tree.h"

class RoadObject : public TestObject {
 public:
  using TestObject::TestObject;

  void BackupFiles(const Context& context) override {
    if (onBackupFiles)
      onBackupFiles(context);
    else
      TestObject::BackupFiles(context);
  }
  void CheckDescriptorForMountPoint(const Context& context, const Descriptor& descriptor,
                                    Descriptors& additions, Descriptors& removals) override {
    if (onMountPoint)
      onMountPoint(descriptor, additions, removals);
    else
      TestObject::CheckDescriptorForMountPoint(context, descriptor, additions, removals);
  }
  void PopulateObjectXml(const Context& context) override {
    TestObject::PopulateObjectXml(context);
    if (onPopulateXml) onPopulateXml();
  }
  void FinalizeRestore(const Context& context) override {
    TestObject::FinalizeRestore(context);
    if (onFinalizeRestore) onFinalizeRestore();
  }
  void RestoreClose_Successful(const Context& context, uint32_t& status) override {
    ++closeSuccessfulCalls;
    TestObject::RestoreClose_Successful(context, status);
  }
  void RestoreClose_Fail(const Context& context, uint32_t& status) override {
    ++closeFailCalls;
    TestObject::RestoreClose_Fail(context, status);
  }

  std::function<void(const Context&)> onBackupFiles;
  std::function<void(const Descriptor&, Descriptors&, Descriptors&)> onMountPoint;
  std::function<void()> onPopulateXml;
  std::function<void()> onFinalizeRestore;
  int closeSuccessfulCalls = 0;
  int closeFailCalls = 0;
};

// Calls onDeinitialize while the managers are still there.
class RecordingContext : public YObjectContext {
 public:
  using YObjectContext::YObjectContext;

  void Deinitialize() override {
    ++deinitializeCalls;
    if (onDeinitialize && !m_piecesManager.IsEmpty()) onDeinitialize(*this);
    YObjectContext::Deinitialize();
  }

  std::function<void(YObjectContextBase&)> onDeinitialize;
  int deinitializeCalls = 0;
};

// The code of the error the file manager's dispatch queue was aborted
// with (the error that ended the object); 0 for none.
inline uint32_t DispatchError(YFileManager& files) {
  try {
    files.GetDispatchQueue().CheckError();
  } catch (const TQ::YError& error) {
    return error.GetCcode();
  }
  return 0;
}

// A whole piece: the 76-byte header with type, size and data type, then
// extra bytes of body.
inline YObjectBase::Piece MakePiece(uint32_t type, uint32_t dataType, uint32_t extra = 0) {
  const uint32_t size = uint32_t(sizeof(_tagVAM_PIECE_HDR)) + extra;
  auto piece = std::make_shared<TQ::YHeapPtr<_tagVAM_PIECE_HDR>>(size, "Test piece", 0);
  std::memset(piece->GetVoidPtr(), 0, size);
  _tagVAM_PIECE_HDR header{};
  header.type = type;
  header.size = size;
  header.dataType = dataType;
  std::memcpy(piece->GetVoidPtr(), &header, sizeof(header));
  return piece;
}
