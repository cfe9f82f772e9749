// Name space changes through TQ::YFileUtil: hard links, renames, folders,
// folder chains and the hidden work folder.
#include <list>

#include "platform/file_system.h"
#include "platform/handles.h"
#include "platform/hard_links.h"
#include "platform/host_error.h"
#include "platform/pending_file_renames.h"
#include "sup++/core/y_raise.h"
#include "sup++/util/path_util.h"
#include "sup++/win/class_trace.h"
#include "sup++/win/win_guid_util.h"
#include "sup++/win/win_util.h"
#include "sup++/win/y_file_util.h"
#include "sup++/win/y_file_util_internal.h"
#include "sup++/win/y_v6_api.h"
#include "sup++/win/y_volume.h"
#include "sup/core/os_version.h"
#include "sup/trace/trace.h"

namespace TQ {
namespace YFileUtil {
namespace {

// Counted in UTF-16 units, not bytes; GatherLinks gives the search calls this capacity for one
// link name.
const uint32_t kLinkNameChars = 4096;
// On a system below this version GetHardlinkListNoException answers with an empty list before it
// creates a YV6Api.
const uint32_t kWindows6 = 0x600;

// A search handle that is closed on every way out.
class NameSearch {
 public:
  explicit NameSearch(HANDLE search) : m_search(search) {}
  ~NameSearch() {
    if (m_search != INVALID_HANDLE_VALUE) platform::CloseHandle(m_search);
  }
  // A copy would close the same search handle a second time.
  NameSearch(const NameSearch&) = delete;
  NameSearch& operator=(const NameSearch&) = delete;

 private:
  HANDLE m_search;
};

// Gathers the names into links; throws from the first search only when
// noException is false. An error of a later step is thrown.
void GatherLinks(YV6Api& api, const YString& path, bool noException, std::list<YString>* links) {
  std::u16string name(kLinkNameChars, u'\0');
  // The length goes both ways: the capacity on the way in, the count Windows used on the way out.
  // That is why it is set again before each further step.
  uint32_t length = kLinkNameChars;
  const std::u16string wide = ToUtf16(path);
  HANDLE search = api.FindFirstFileNameW(wide.c_str(), 0, &length, &name[0]);
  if (search == INVALID_HANDLE_VALUE) {
    const uint32_t error = platform::GetLastError();
    if (ClassTraceOn(FILE_UTIL))
      Msg(FILE_UTIL, "Failed to discover any links for file %s %lu", path.c_str(), error);
    // The quiet form ends here with links still empty; the caller learns of the failure from the
    // trace alone.
    if (noException) return;
    RaiseWin32(SUP_EXC, error, true, __LINE__, "TQ::YFileUtil::GetHardlinkList");
  }
  // Takes the handle over only once it is known to be valid. From here a throw in push_back or in
  // the conversion closes the search too.
  const NameSearch owner(search);
  for (;;) {
    // The name is cut at its first NUL, because the buffer is used again for every link and can
    // still hold the tail of a longer, earlier name.
    links->push_back(FromUtf16(name.c_str(), std::char_traits<char16_t>::length(name.c_str())));
    length = kLinkNameChars;
    if (!api.FindNextFileNameW(search, &length, &name[0])) break;
  }
}

}  // namespace

// A first search that fails throws, so a returned list holds at least one name: Windows counts the
// file's own name among its links. The names are relative to the volume root, without a drive.
std::list<YString> GetHardlinkList(const YString& path) {
  YV6Api api;
  std::list<YString> links;
  GatherLinks(api, path, false, &links);
  return links;
}

// An empty list can mean an old system or a first search that failed, so it is no proof that the
// file is missing.
std::list<YString> GetHardlinkListNoException(const YString& path) {
  std::list<YString> links;
  if (SvcGetOSVersion() < kWindows6) return links;
  // Stands outside the try: what this constructor throws reaches the caller, while an error in
  // GatherLinks is mostly traced and dropped.
  YV6Api api;
  try {
    GatherLinks(api, path, true, &links);
  } catch (const YError& error) {
    // A missing entry point for the first call is the caller's to see.
    if (links.empty() && error.GetOriginalCcode() == 105) throw;
    // The names gathered before the error stay in links and are returned.
    ClassTrace(FILE_UTIL, "Error building hard link list for file ", path + ". ", error);
  }
  return links;
}

void CreateHardlink(const YString& linkPath, const YString& existingPath) {
  const YString link = MakeSystemPath(linkPath);
  const YString existing = MakeSystemPath(existingPath);
  try {
    // The false keeps the last part, the link's own name, from being made as a folder; only its
    // parents are created. Being inside the try, a failure here is traced with both names as well.
    CreatePath(link, 0, false);
    ClassTrace(FILE_UTIL, "Creating hard link ", link + "=>" + existing);
    if (!platform::CreateHardLinkW(ToUtf16(link).c_str(), ToUtf16(existing).c_str(), nullptr))
      RaiseWin32(CRITICAL, platform::GetLastError(), false, __LINE__,
                 "TQ::YFileUtil::CreateHardlink");
  } catch (const YError& error) {
    ClassTrace(CRITICAL, "Failed to create hardlink ", link + "=>" + existing + " ", error);
    throw;
  }
}

// MoveFile returns its error as a value, and RaiseWin32 with always unset returns quietly on 0, so
// success simply runs through the try.
void RenameFile(const YString& from, const YString& to) {
  const uint32_t error = platform::Files()->MoveFile(MakeSystemPath(from), MakeSystemPath(to));
  try {
    RaiseWin32(SUP_EXC, error, false, __LINE__, "TQ::YFileUtil::RenameFile");
  } catch (const YError& failure) {
    ClassTrace(FILE_UTIL, "Failed to rename file ", from + " to " + to + " ", failure);
    throw;
  }
}

// As RenameFile, but a file already at the target is replaced. No copy flag is passed, so Windows
// refuses a move to another volume.
void RenameFileReplacing(const YString& from, const YString& to) {
  const uint32_t error = platform::MoveFileEx(MakeSystemPath(from), MakeSystemPath(to).c_str(),
                                              platform::MOVEFILE_REPLACE_EXISTING);
  try {
    RaiseWin32(SUP_EXC, error, false, __LINE__, "TQ::YFileUtil::RenameFileReplacing");
  } catch (const YError& failure) {
    ClassTrace(FILE_UTIL, "Failed to rename file ", from + " to " + to + " ", failure);
    throw;
  }
}

// A folder that exists already counts as success and keeps the attributes it has; they are set
// only on a folder made by this call. With attributes of 0 a new folder keeps what Windows gave
// it.
void CreateDirectoryW(const YString& path, uint32_t attributes) {
  if (DoesDirExist(path)) return;
  const YString dir = MakeSystemPath(YUtil::RemovePathSep(path, YString("\\")));
  try {
    RaiseWin32(SUP_EXC, platform::Files()->CreateDirectory(dir), false, __LINE__,
               "TQ::YFileUtil::CreateDirectoryW");
    if (attributes == 0) return;
    if (attributes == INVALID_FILE_ATTRIBUTES)
      Msg(CRITICAL, "Setting Invalid File Attributes on File: %s", path.c_str());
    // A second step after the creation: when it fails the error is thrown, but the new folder
    // stays on disk.
    RaiseWin32(CRITICAL, platform::Files()->SetAttributes(dir, attributes), false, __LINE__,
               "TQ::YFileUtil::CreateDirectoryW");
  } catch (const YError& error) {
    // Made by someone else in the meantime (or a file in the way).
    if (error.GetOriginalCcode() == ERROR_ALREADY_EXISTS) return;
    ClassTrace(CRITICAL, "Failed to create directory path ", dir + " ", error);
    throw;
  }
}

// Makes each missing folder from the volume downwards, since Windows creates only one level at a
// time. Folders made before a failure are left in place. The attributes go to every folder created
// on the way, not just to the last.
void CreatePath(const YString& path, uint32_t attributes, bool lastIsDirectory) {
  const YString volume = YWinUtil::GetVolumeFromPath(path);
  std::string work = path;
  for (char& c : work)
    if (c == '/') c = '\\';
  while (!work.empty() && work.back() == '\\') work.pop_back();
  // The closing separator makes the last name end like the others, so the loop creates it too;
  // without it that name is taken for a file and left alone.
  if (lastIsDirectory) work += '\\';
  // The search starts behind the volume so that the root is not taken for a folder. With volume C:
  // and C:\a\b\f.txt it starts at 3 and finds 4, then 6: C:\a and C:\a\b are made, f.txt is not.
  size_t pos = work.find('\\', volume.size() + 1);
  for (;;) {
    if (!lastIsDirectory && pos == std::string::npos) return;
    const YString part(work.substr(0, pos));
    try {
      CreateDirectoryW(part, attributes);
    } catch (const YError& error) {
      Msg(CRITICAL, "Failed to create directory during path creation ");
      Msg(CRITICAL, "%s %s", part.c_str(), error.GetSummary().c_str());
      throw;
    }
    // Reached without a separator only when lastIsDirectory is set and nothing follows the volume:
    // the whole path was then tried once.
    if (pos == std::string::npos) return;
    pos = work.find('\\', pos + 1);
    if (pos == std::string::npos) return;
  }
}

// Each call makes a new folder named by a GUID and returns it with a closing backslash, ready for
// a file name. Nothing here removes it; that is left to the caller.
YString GetTempFilePath() {
  const YVolume volume{YString("%WINDIR%")};
  YString guid = YWinUtil::GetGuidString();
  for (char& c : guid)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  const YString text = YUtil::AppendPathSep(volume.GetGuidPath(), YString("\\")) + guid + "\\";
  // Throws when the folder can't be made, so a returned path names a folder that was there at that
  // moment.
  CreateDirectoryW(text, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  return text;
}

}  // namespace YFileUtil
}  // namespace TQ
