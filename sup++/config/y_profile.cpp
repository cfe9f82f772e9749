/*
 * Reads go through the override search, then the open context, then the default, while changes go
 * to the context's image and wait there for a commit. Opening another file always closes the
 * current one first, so pending changes are committed before the location moves on. The two
 * enumerations keep their cursors in members, so a Begin call must come before its Enum calls, and
 * each successful step leaves its result in members for the getters.
 */
#include "sup++/config/y_profile.h"

#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"
#include "sup/config/command_line_option.h"
#include "sup/config/path_map.h"
#include "sup/core/brand.h"
#include "sup/core/status.h"
#include "sup/text/runtime_string.h"
#include "sup/trace/trace.h"

namespace TQ {
namespace {

const char kSource[] = "sup++\\YProfile";
const uint32_t kOverrideSize = 1024;
const uint32_t kPathSize = 4096;

}  // namespace

YProfile::YProfile() : YBase("YProfile", true), m_lineId(0), m_listPosition(0), m_sectionLine(0) {
  try {
    Open();
  } catch (const YError&) {
  }
}

YProfile::YProfile(ClosedTag)
    : YBase("YProfile", true), m_lineId(0), m_listPosition(0), m_sectionLine(0) {}

YProfile::YProfile(const YString& path)
    : YBase("YProfile", true), m_lineId(0), m_listPosition(0), m_sectionLine(0) {
  Open(path);
}

YProfile::YProfile(const YString& path, const YString& commandLine)
    : YBase("YProfile", true),
      m_lineId(0),
      m_commandLine(commandLine),
      m_listPosition(0),
      m_sectionLine(0) {
  Open(path);
}

YProfile::YProfile(const YProfile& other)
    : YBase(other), m_lineId(0), m_listPosition(0), m_sectionLine(0) {
  // The test is on the location, not on IsOpen, so a source that was closed after use is opened
  // here too. The copy reads the file, so puts the source has not yet committed are not seen.
  if (!other.m_location.empty()) Open(other.m_location);
}

YProfile::~YProfile() {
  try {
    Close();
  } catch (const YError&) {
    // The engine has traced the failed commit; the old file is intact.
  }
}

YString YProfile::GetSystemProfilePath() {
  char path[kPathSize];
  const uint32_t status =
      SvcGetPathName(PATHCONFIG, SvcGetOEMDataEx()->configFileName, sizeof(path), path);
  if (status != SVC_OK) YRaise(CRITICAL, status, 0, __LINE__, kSource, "TQ::YProfile::Open");
  return YString(path);
}

void YProfile::Open() {
  Close();
  m_location = GetSystemProfilePath();
  m_context.Reset(new YProfileContext(m_location, false));
}

void YProfile::Open(const YString& path) {
  // If this commit throws, the profile ends up closed, still with its old location, and the new
  // file is not opened.
  Close();
  m_location = path;
  // The location is already set when the context is built, so a failed open leaves a closed
  // profile that names the new path.
  m_context.Reset(new YProfileContext(m_location, false));
}

void YProfile::Open(const YProfile& other) { Open(YString(other.m_location)); }

void YProfile::Create(const YString& path) {
  // Closing outside the try lets a failed commit of the previous file reach the caller instead of
  // being taken for a failure to open path.
  Close();
  try {
    Open(path);
  } catch (const YError&) {
    m_location = path;
    m_context.Reset(new YProfileContext(m_location, true));
  }
}

void YProfile::SetLocation(const YString& path) {
  try {
    Open(path);
  } catch (const YError& error) {
    // Code 0 is passed on; any other code falls through to Create, which tries a plain open once
    // more before it builds the context with its second argument true.
    if (error.GetCcode() == 0) throw;
    Create(path);
  }
}

void YProfile::Close() {
  if (!IsOpen()) return;
  // The image goes whether or not the commit succeeds: the old file is
  // intact, and the error reaches the caller.
  try {
    m_context->Commit();
  } catch (const YError&) {
    m_context.Reset();
    throw;
  }
  m_context.Reset();
}

bool YProfile::FindOverride(const YString& section, const YString& key, YString& value) const {
  char text[kOverrideSize];
  if (SvcGetStringFromCommandLine(0, m_commandLine.c_str(), section.c_str(), key.c_str(),
                                  sizeof(text), text) != SVC_OK)
    return false;
  // Set only on success, so the caller's value is untouched when no override is found.
  value = text;
  return true;
}

// Takes the caller's line and function name so that the error points to the refused call and not
// to this helper.
void YProfile::RaiseClosed(uint32_t line, const char* function) {
  YRaise(SUP_EXC, SVC_BAD_ARGUMENT, 0, line, kSource, function);
}

YString YProfile::GetString(const YString& section, const YString& key,
                            const YString& defaultValue) {
  YString value;
  // An override with an empty value counts as found, so the default does not replace it.
  if (FindOverride(section, key, value)) return value;
  if (IsOpen()) return m_context->GetString(section, key, defaultValue);
  return defaultValue;
}

YString YProfile::GetString(const YString& section, const YString& key) {
  return GetString(section, key, YString());
}

bool YProfile::GetYesNo(const YString& section, const YString& key, bool defaultValue) {
  // The default travels as text through the same switch as a real value: an absent key with
  // default true reads "Yes" and gives true.
  const YString text = GetString(section, key, defaultValue ? "Yes" : "No");
  // Reached with an empty override such as -y.yes=, which means false even when the default is
  // true. It also guards the character access below.
  if (text.empty()) return false;
  switch (text[0u][0]) {
    case 'y':
    case 'Y':
    case 't':
    case 'T':
    case '1':
    case '+':
      return true;
    default:
      return false;
  }
}

void YProfile::PutYesNo(const YString& section, const YString& key, bool value) {
  PutString(section, key, value ? "Yes" : "No");
}

void YProfile::PutString(const YString& section, const YString& key, const YString& value) {
  if (IsOpen()) m_context->PutString(section, key, value);
}

bool YProfile::IsOptionSet(const YString& section, const YString& key) {
  YString value;
  if (FindOverride(section, key, value)) return true;
  return IsOpen() && m_context->IsOptionSet(section, key);
}

void YProfile::DeleteKey(const YString& section, const YString& key) {
  if (IsOpen()) m_context->DeleteKey(section, key);
}

void YProfile::DeleteSection(const YString& section) {
  if (IsOpen()) m_context->DeleteSection(section);
}

void YProfile::DeleteLine(uint32_t lineId) {
  if (IsOpen()) m_context->DeleteLine(lineId);
}

void YProfile::GetSectionLines(const YString& section, Lines& out) {
  if (IsOpen()) m_context->GetSectionLines(section, out);
}

void YProfile::SetLines(const Lines& lines) { m_context->SetLines(lines); }

void YProfile::GetLines(Lines& out) { m_context->GetLines(out); }

void YProfile::BeginKeyEnum(const YString& section, const YString& key, uint32_t* id) {
  if (!IsOpen()) return;
  if (id) {
    *id = key.empty() ? m_context->FindSectionLineId(section)
                      : m_context->FindSectionKeyLineId(section, key);
    return;
  }
  // This form walks a copy of the lines, so later changes to the image do not affect an
  // enumeration already begun.
  m_context->GetSectionLines(section, key, m_privateLines);
  m_listPosition = 0;
  m_lineId = 0;
}

void YProfile::BeginKeyEnum(const YString& section, uint32_t* id) {
  BeginKeyEnum(section, YString(), id);
}

bool YProfile::EnumKey(uint32_t* id, bool expand) {
  if (!IsOpen()) return false;
  YString line;
  if (id) {
    // The caller's id is the cursor and moves forward with each call, so this form leaves the
    // private list alone.
    if (!m_context->GetNextLine(*id, line)) return false;
    m_lineId = *id;
  } else {
    if (m_listPosition >= m_privateLines.size()) {
      // The position is not reset, so further calls keep returning false until the next
      // BeginKeyEnum.
      m_privateLines.clear();
      return false;
    }
    line = m_privateLines[m_listPosition++];
    // Here the id is the 1-based place in the private list, not a line id of the image, so it must
    // not be passed to DeleteLine.
    m_lineId = m_listPosition;
  }
  const size_t equals = line.find('=');
  // Without "=" the whole line becomes the key and the value is empty; "a=b=c" gives key "a" and
  // value "b=c".
  m_key = YString(line.substr(0, equals));
  m_value = equals == std::string::npos ? YString() : YString(line.substr(equals + 1));
  // Expanding after the split keeps an "=" inside a macro's value from moving the boundary between
  // key and value.
  if (expand) {
    m_key.ExpandMacros();
    m_value.ExpandMacros();
  }
  return true;
}

void YProfile::BeginSectionEnum(const YString& pattern) {
  m_sectionPattern = pattern;
  m_sectionLine = 0;
}

bool YProfile::EnumSection() {
  if (!IsOpen()) return false;
  // Held for the whole scan, so the line count and the reference to the current line stay valid
  // while they are used.
  YMutex::YLock lock = m_context->Lock();
  const uint32_t count = m_context->GetLineCount();
  while (m_sectionLine < count) {
    // The cursor moves past the line before it is tested, so the next call resumes after a match.
    const YString& line = m_context->GetLine(m_sectionLine++);
    if (!line.empty() && line[0u][0] == '[' &&
        SvcCheckMatch(MATCH_NO_CASE, m_sectionPattern.c_str(), line.c_str()) == SVC_OK) {
      m_section = line;
      return true;
    }
  }
  return false;
}

}  // namespace TQ
