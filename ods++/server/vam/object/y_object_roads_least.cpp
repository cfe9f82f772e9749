// The backup and restore roads of an object, not built yet: every step
// does nothing, and opening an object for backup or restore is refused
// (3), so that nothing appears to run.
#include "ods++/server/vam/core/vam_driver.h"
#include "ods++/server/vam/object/win/y_object_least.h"
#include "sup++/core/y_error.h"

namespace {
const char kSource[] = "ods++/server/vam/object/y_object_roads_least.cpp";
}

TQ::YGuid YObjectBase::BackupOpen(const Context& context, const TQ::YGuid& id,
                                  const TQ::YString& first, const TQ::YString& second) {
  TQ::YRaise(VAM_EXC, 3, TQ::YERROR_KIND_STATUS, __LINE__, kSource, "YObjectBase::BackupOpen",
             VamDriver());
}
void YObjectBase::BackupClose(const Context& context) {}
void YObjectBase::BackupClose_Successful(const Context& context, const TQ::YGuid& id,
                                         uint64_t value) {}
void YObjectBase::BackupClose_Fail(const Context& context) {}
void YObjectBase::RestoreOpen(const Context& context, const TQ::YString& objectName,
                              const TQ::YString& objectXml) {
  TQ::YRaise(VAM_EXC, 3, TQ::YERROR_KIND_STATUS, __LINE__, kSource, "YObjectBase::RestoreOpen",
             VamDriver());
}
void YObjectBase::RestorePathRename(const Context& context, const TQ::YString& source,
                                    const TQ::YString& target, bool flag) {}
void YObjectBase::RestoreClose_Successful(const Context& context, uint32_t& status) {}
void YObjectBase::RestoreClose_Fail(const Context& context, uint32_t& status) {}
bool YObjectBase::IsFileExcludedFromAllSchedules(const Context& context, const TQ::YString& path) {
  return false;
}
void YObjectBase::ObjectPutData(Context context) {}
void YObjectBase::RestorePieces(const Context& context) {}
void YObjectBase::RestoreDataPiece(const Context& context, const Piece& piece) {}
void YObjectBase::ObjectGetData(Context context) {}
void YObjectBase::BackupFiles(const Context& context) {}
void YObjectBase::LoadObjectXml(const Context& context) {}
void YObjectBase::FinalizeRestore(const Context& context) {}
void YObjectBase::BackupEnd(const Context& context) {}
void YObjectBase::RestoreEnd(const Context& context) {}
void YObjectBase::BackupInitialize(const Context& context) {}
void YObjectBase::BackupBegin(const Context& context) {}
void YObjectBase::PostSnap(const Context& context) {}
void YObjectBase::RestoreBegin(const Context& context) {}
void YObjectBase::CheckDescriptorForMountPoint(const Context& context, const Descriptor& descriptor,
                                               const Descriptors& first,
                                               const Descriptors& second) {}
// The header manager that stores the document with the object's header
// data comes with the backup road; until then the context keeps it.
void YObjectBase::SaveObjectXml(const Context& context) {}
