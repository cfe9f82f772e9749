// Where the files of an Exchange database restore go: database files into
// the target's database folder, logs and checkpoints into its log folder,
// each under its own name, and how they are opened.
#include <cstring>

#include "ods++/server/vam/core/vam_driver.h"
#include "ods++/server/vam/exchange/y_exc_object.h"
#include "ods++/server/vam/exchange/y_exc_object_context.h"
#include "ods++/server/vam/file/y_file_context.h"
#include "ods++/server/vam/header/piece/y_vam_header.h"
#include "sup++/core/y_raise.h"
#include "sup++/file/path_confinement.h"
#include "sup++/util/path_util.h"
#include "sup/trace/trace.h"

namespace {

const char kSource[] = "ods++/server/vam/exchange/y_exc_object_placement.cpp";
constexpr uint32_t kBadPlace = 36;
constexpr uint32_t kNoPath = 4055;
constexpr uint32_t kNotPlaced = 5117;

// The length test comes first, so that the offset cannot underflow for a text shorter than the
// suffix. "E00.log" with ".log" is compared from offset 7 - 4 = 3.
bool EndsWith(const TQ::YString& text, const char* suffix) {
  const size_t length = strlen(suffix);
  return text.size() >= length && strcmp(text.c_str() + text.size() - length, suffix) == 0;
}

// The path into folder under its own name. Header paths come from the
// store: a name that is no single name, or a relocation that lands
// anywhere but directly in the folder, fails the file.
void Place(YVamHeader& header, const TQ::YString& path, const TQ::YString& folder) {
  const TQ::YString name = TQ::YUtil::GetFileFromPath(path, "\\");
  // The order matters: the header is changed only for a plain name, and the outcome is then
  // compared with the expected path. "C:\Old\mail.edb" with folder "D:\DB" must end up as
  // "D:\DB\mail.edb".
  if (TQ::YPathConfinement::IsPlainName(name.c_str()) &&
      header.RelocateFilePaths(path, folder, true) &&
      header.GetFilePath(0) == TQ::YUtil::AppendPathSep(folder, "\\") + name)
    return;
  TQ::YRaiseInfo(CRITICAL, kBadPlace, TQ::YERROR_KIND_STATUS, __LINE__, kSource,
                 "YExcObject::ProcessFileRenameOperations",
                 ("Refusing to place " + path + " in " + folder).c_str(), VamDriver());
}

}  // namespace

bool YExcObject::HasFileSuffix(const YVamHeader& header, const char* first, const char* second) {
  const auto entries = header.GetPathEntries();
  // Tested before the loop, so that a header without a usable first path raises 4055 and is not
  // taken for a file of another kind.
  if (entries.empty() || entries.front().first.empty())
    TQ::YRaise(CRITICAL, kNoPath, TQ::YERROR_KIND_STATUS, __LINE__, kSource,
               "YExcObject::HasFileSuffix", VamDriver());
  // One matching entry is enough, whatever the other entries are named.
  for (const auto& entry : entries) {
    const TQ::YString name = TQ::YUtil::GetFileFromPath(entry.first, "\\");
    if (EndsWith(name, first) || (second && EndsWith(name, second))) return true;
  }
  return false;
}

bool YExcObject::IsLogFolderFile(const YVamHeader& header) {
  return HasFileSuffix(header, ".log", ".chk");
}

bool YExcObject::IsEdbFile(const YVamHeader& header) {
  return HasFileSuffix(header, ".edb", nullptr);
}

bool YExcObject::ProcessFileRenameOperations(IFileRestore::Context& context, YVamHeader& header) {
  const char* function = "YExcObject::ProcessFileRenameOperations";
  // A context of another type carries no target folders, so the file is refused with 36.
  auto* exc = dynamic_cast<YExcObjectContext*>(context->GetObjectContext());
  if (!exc)
    TQ::YRaise(CRITICAL, kBadPlace, TQ::YERROR_KIND_STATUS, __LINE__, kSource, function,
               VamDriver());
  // Runs ahead of the checks below, so it also sees the files that they refuse.
  CountRestoredFile(context, header);
  if (!exc->restorePrepared)
    TQ::YRaiseInfo(CRITICAL, kBadPlace, TQ::YERROR_KIND_STATUS, __LINE__, kSource, function,
                   "The database's restore was not prepared", VamDriver());
  // The log test wins: a header with both a ".log" and an ".edb" entry goes to the log folder.
  const bool log = IsLogFolderFile(header);
  if (!log && !IsEdbFile(header)) {
    Trace(VAM_EXCHANGE, "Not redirecting path " + header.GetFilePath(0));
    TQ::YRaise(VAM_EXC, kNotPlaced, TQ::YERROR_KIND_STATUS, __LINE__, kSource, function,
               VamDriver());
  }
  const TQ::YString& folder = log ? exc->logFolderPath : exc->edbPath;
  const TQ::YString path = header.GetFilePath(0);
  // Can be empty when PrepareRestore ended early without a bound writer or component, since
  // SetTargetInfo did not run then. Destination 0 means the backed-up place, so the file keeps its
  // path; for the other destinations that place would be wrong, so the file fails.
  if (folder.empty()) {
    if (exc->restoreOptions.destinationType != 0)
      TQ::YRaiseInfo(CRITICAL, kBadPlace, TQ::YERROR_KIND_STATUS, __LINE__, kSource, function,
                     "No restore path set", VamDriver());
    Trace(VAM_EXCHANGE, (log ? "Not Redirecting log file " : "Not Redirecting edb file ") + path);
    return true;
  }
  Trace(VAM_EXCHANGE,
        (log ? "Redirecting log " : "Redirecting edb file ") + path + " to " + folder);
  Place(header, path, folder);
  return true;
}

void YExcObject::RestoreFileOpen(IFileRestore::Context& context, const TQ::YString& path,
                                 YVamHeader& header) {
  RestoreFileOpenInPlace(context, path, header);
}
