// The file selection tests and the file enumeration of an object, not
// built yet: every step does nothing and the selection tests answer false.
#include "ods++/server/vam/object/win/y_object_least.h"

bool YObjectBase::IsFileExcludedFromAllSchedules(const Context& context, const TQ::YString& path) {
  return false;
}
bool YObjectBase::ShouldFileBeProcessed(const Context& context, const Descriptor& descriptor,
                                        const TQ::YString& path) {
  return false;
}
bool YObjectBase::ShouldFolderBeEnumerated(const TQ::YString& path) { return false; }
bool YObjectBase::ShouldFolderBeEnumerated(const Context& context, const Descriptor& descriptor,
                                           const TQ::YString& path, const _tagSYSFIND& entry) {
  return false;
}
void YObjectBase::BackupFile(const Context& context, const Descriptor& descriptor,
                             const TQ::YString& path, uint64_t value, uint32_t flags, bool flag) {}
void YObjectBase::AddFileToBackup(const Context& context, const TQ::YString& path,
                                  const TQ::YString& text, bool flag) {}
void YObjectBase::AddFileToBackup(const Context& context, const TQ::YString& path) {}
void YObjectBase::AddFileToExclude(const Context& context, const TQ::YString& path,
                                   const TQ::YString& text, bool flag) {}
void YObjectBase::AddFileToExclude(const Context& context, const TQ::YString& path) {}
void YObjectBase::BackupFileDescriptor(const Context& context, const Descriptor& descriptor,
                                       uint64_t first, uint64_t second) {}
void YObjectBase::BackupFileDescriptorAtPath(const Context& context, const Descriptor& descriptor,
                                             const TQ::YString& path, uint64_t first,
                                             uint64_t second) {}
void YObjectBase::BackupFileDescriptors(const Context& context, const Descriptors& descriptors) {}
void YObjectBase::BackupFileDescriptors2(const Context& context, const Descriptors& descriptors) {}
void YObjectBase::BackupEnd(const Context& context) {}
void YObjectBase::RestoreEnd(const Context& context) {}
void YObjectBase::BackupBegin(const Context& context) {}
void YObjectBase::PostSnap(const Context& context) {}
void YObjectBase::RestoreBegin(const Context& context) {}
// The header manager that stores the document with the object's header
// data comes with the backup road; until then the context keeps it.
void YObjectBase::SaveObjectXml(const Context& context) {}
