// What an object hands over of the entries an enumeration meets, the
// hand-over itself, and the descriptors added to an object's lists before
// its backup starts.
#include <memory>

#include "ods++/server/vam/object/win/y_object.h"
#include "ods++/server/vam/object/win/y_object_context.h"
#include "sup++/util/path_util.h"
#include "sup++/win/class_trace.h"
#include "sup/file/file_record.h"

namespace {

// Windows names are at most 255 UTF-16 units; the piece headers keep them
// in 255 bytes with their NUL.
constexpr size_t kMaxNameBytes = 255;

// size() leaves out the closing NUL, so the 1 makes room for it: a name of 254 bytes needs 255 and
// passes, one of 255 needs 256 and is too long.
bool IsNameTooLong(const TQ::YString& name) { return name.size() + 1 > kMaxNameBytes; }

TQ::YString TooLongText(const TQ::YString& name) {
  return "File name " + name + " is longer than 255 bytes.  Skipping";
}

const char* FlagText(bool flag) { return flag ? "true" : "false"; }

std::shared_ptr<TQ::YFileDescriptor> FolderDescriptor(const TQ::YString& path,
                                                      const TQ::YString& fileSpec, bool recursive) {
  auto descriptor = std::make_shared<TQ::YFileDescriptor>();
  descriptor->Initialize(path, fileSpec, recursive, false);
  return descriptor;
}

// Folder and file pattern split at the last component, not recursive.
std::shared_ptr<TQ::YFileDescriptor> PathDescriptor(const TQ::YString& path) {
  auto descriptor = std::make_shared<TQ::YFileDescriptor>();
  descriptor->Initialize(path, false);
  return descriptor;
}

}  // namespace

// BackupFileDescriptorAtPath asks this for the descriptor's root and for each entry in its size
// range. The filter and the header manager get the live path, while the name is cut from the path
// as enumerated. The length check comes first, so a name that is too long is signalled as excluded
// whatever the filter says.
bool YObjectBase::ShouldFileBeProcessed(const Context& context, const Descriptor& descriptor,
                                        const TQ::YString& path) {
  const TQ::YString livePath = GetOriginalPath(context, descriptor, path);
  const TQ::YString name = TQ::YUtil::GetFileFromPath(path, "\\");
  if (IsNameTooLong(name)) {
    Trace(VAM_EXCLUDE, TooLongText(name));
    context->m_headerManager.SignalFileExcluded(livePath);
    return false;
  }
  const std::shared_ptr<TQ::YFileDescriptor> rule =
      context->m_pathFilter.GetPathDeSelection(descriptor->GetVolume(), livePath);
  // No de-selecting rule means the path is selected; with a rule it is dropped either way, and
  // IsReport only decides whether that is traced and signalled.
  if (!rule) return true;
  if (rule->IsReport()) {
    Trace(VAM_EXCLUDE, "File excluded " + path);
    context->m_headerManager.SignalFileExcluded(livePath);
  }
  return false;
}

// Only traces a refusal: for a root, BackupFileDescriptorAtPath has already called
// ShouldFileBeProcessed with the same path, which signals the exclusion.
bool YObjectBase::ShouldFolderBeEnumerated(const TQ::YString& path) {
  const TQ::YString name = TQ::YUtil::GetFileFromPath(path, "\\");
  if (!IsNameTooLong(name)) return true;
  Trace(VAM_EXCLUDE, TooLongText(name));
  return false;
}

// Decides by name length alone, so a folder the path filter drops is still walked and its entries
// are judged one by one. The qualified call keeps to the base check even where a derived class
// overrides the one-path form.
bool YObjectBase::ShouldFolderBeEnumerated(const Context& context, const Descriptor& descriptor,
                                           const TQ::YString& path, const _tagSYSFIND& entry) {
  return YObjectBase::ShouldFolderBeEnumerated(path);
}

void YObjectBase::BackupFile(const Context& context, const Descriptor& descriptor,
                             const TQ::YString& path, const uint64_t& size, uint32_t attributes,
                             bool root) {
  // Tested first so that the text is not built for every file while the trace is off.
  if (TQ::ClassTraceOn(VAM_OBJECT)) Trace(VAM_OBJECT, "Submitting file for backup " + path);
  // The cast needs a backup job: only there does the context hold a backup manager.
  context->m_fileManager.Cast<YFileBackupManager>()->SubmitFile(descriptor, path, size, attributes,
                                                                root, 4, false, 0);
}

// Appends without looking for duplicates and without taking m_lock, so a path added twice is
// listed twice.
void YObjectBase::AddFileToBackup(const Context& context, const TQ::YString& path,
                                  const TQ::YString& fileSpec, bool recursive) {
  Trace(VAM, "Adding file to backup " + path + " " + fileSpec + " " + FlagText(recursive));
  context->m_filesToBackup.push_back(FolderDescriptor(path, fileSpec, recursive));
}

// For C:\data\a.txt the descriptor gets folder C:\data and pattern a.txt.
void YObjectBase::AddFileToBackup(const Context& context, const TQ::YString& path) {
  Trace(VAM, "Adding file to backup " + path);
  context->m_filesToBackup.push_back(PathDescriptor(path));
}

// Only the list grows here; ShouldFileBeProcessed asks m_pathFilter, which this call leaves as it
// is.
void YObjectBase::AddFileToExclude(const Context& context, const TQ::YString& path,
                                   const TQ::YString& fileSpec, bool recursive) {
  Trace(VAM, "Adding file to exclude " + path + " " + fileSpec + " " + FlagText(recursive));
  context->m_filesToExclude.push_back(FolderDescriptor(path, fileSpec, recursive));
}

void YObjectBase::AddFileToExclude(const Context& context, const TQ::YString& path) {
  Trace(VAM, "Adding file to exclude " + path);
  context->m_filesToExclude.push_back(PathDescriptor(path));
}
