/*
 * Holds a profile file as a plain list of lines and answers each lookup by scanning that list from
 * the top, with no index. An edit is made on the list at once and is also kept as a Change in
 * m_changes. Commit rereads the file, makes those changes again on what it finds and swaps the
 * result in through a temporary file. Iterators and line ids are positions in m_lines, so they
 * hold only until the next change of the list.
 */
#include "sup++/config/y_profile_context.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "sup++/core/y_heap_ptr.h"
#include "sup++/core/y_raise.h"
#include "sup/config/path_map.h"
#include "sup/core/global_data.h"
#include "sup/core/startup.h"
#include "sup/core/status.h"
#include "sup/file/file_api.h"
#include "sup/file/file_record.h"
#include "sup/osd/osd_file.h"
#include "sup/text/runtime_number.h"
#include "sup/text/utf8_string.h"
#include "sup/trace/trace.h"

namespace TQ {
namespace {

const char kSource[] = "sup++\\YProfileContext";
const uint32_t kLineBufferSize = 32768;
const uint32_t kWriteFailed = 33;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

YString Trimmed(const char* text, size_t length) {
  size_t begin = 0;
  while (begin < length && IsBlank(text[begin])) ++begin;
  while (length > begin && IsBlank(text[length - 1])) --length;
  return YString(std::string(text + begin, length - begin));
}

YString Trimmed(const YString& text) { return Trimmed(text.data(), text.size()); }

bool SameText(const YString& a, const YString& b) { return Utf8icmp(a.c_str(), b.c_str()) == 0; }

bool StartsWithChar(const YString& line, char c) { return !line.empty() && line[0u][0] == c; }

// The text before the first "=" (the whole line for an option).
YString KeyOf(const YString& line) {
  const size_t equals = line.find('=');
  return YString(line.substr(0, equals));
}

// The value as readers see it: cut at the first ";" that no backslash
// escapes, "\;" turned into ";", blanks and tabs trimmed.
YString ValueOf(const YString& line) {
  const size_t equals = line.find('=');
  if (equals == std::string::npos) return YString();
  std::string value = line.substr(equals + 1);
  bool escaped = false;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\') {
      // The flag lasts until the next ";", not just for the next character. In `a\b;c;d` the first
      // ";" is therefore kept and the second one ends the value, which reads as `a\b;c`.
      escaped = true;
    } else if (value[i] == ';') {
      if (!escaped) {
        value.resize(i);
        break;
      }
      escaped = false;
    }
  }
  // Unescaping needs a second pass, because the search for the end still needs the backslashes.
  // Only a backslash directly before ";" is dropped, so the one in `C:\dir` stays.
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == ';') continue;
    out += value[i];
  }
  return Trimmed(out.data(), out.size());
}

// Every ";" written as "\;", so that the reader does not take it for the
// start of a comment.
YString Escaped(const YString& value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c == ';') out += '\\';
    out += c;
  }
  return YString(std::move(out));
}

[[noreturn]] void Raise(uint32_t level, uint32_t code, uint32_t line, const char* function) {
  YRaise(level, code, 0, line, kSource, function);
}

// A line break in any part, or a key that would read back as another
// kind of line (or as a blank line), would add lines or sections to the
// file or overwrite another line.
void CheckLineParts(const YString& section, const YString& key, const YString& value,
                    const char* function) {
  // A key `[x` would be stored as `[x=1` and end the section for later scans, and `;x` would read
  // as a comment. A ";" in the value passes, since PutString escapes it.
  const bool bad = section.find_first_of("[]\r\n") != std::string::npos || key.empty() ||
                   key.find_first_of("=\r\n") != std::string::npos || StartsWithChar(key, '[') ||
                   StartsWithChar(key, ';') || value.find_first_of("\r\n") != std::string::npos;
  if (bad) Raise(SUP_EXC, SVC_BAD_ARGUMENT, __LINE__, function);
}

}  // namespace

YProfileContext::YProfileContext(const YString& path, bool created)
    : YBase("YProfileContext", true),
      m_path(path),
      m_modifications(0),
      m_created(created),
      m_references(0) {
  if (!created) Load();
}

YProfileContext::~YProfileContext() {}

YProfileContext::Lines YProfileContext::ReadLines(const YString& path) {
  Lines lines;
  _tagSYSFILE file = {};
  Utf8ncpy(file.path, path.c_str(), sizeof(file.path));
  file.mode = FILE_MODE_READ | FILE_MODE_SHARE_READ | FILE_MODE_SHARE_WRITE;
  // A path that does not fit may have been cut by the copy above and would then name another file,
  // so it is refused before the open.
  if (path.size() >= sizeof(file.path) || OsdOpenFileEx(&file) != SVC_OK) return lines;
  YHeapPtr<char> buffer(kLineBufferSize, "Profile line buffer");
  // Lines of any length are kept whole: a part line waits for its end.
  std::string pending;
  uint64_t offset = 0;
  for (;;) {
    // The length goes in as the room in the buffer and comes back as the bytes read, so it is set
    // again for each read.
    uint32_t length = kLineBufferSize;
    if (OsdReadFile(&file, &offset, &length, static_cast<char*>(buffer)) != SVC_OK || length == 0)
      break;
    offset += length;
    const char* data = buffer;
    const char* end = data + length;
    while (data < end) {
      const char* lf = static_cast<const char*>(memchr(data, '\n', end - data));
      if (!lf) {
        // When one read ends in `b=` and the next begins with `2`, the first part waits here and
        // the line becomes `b=2`.
        pending.append(data, end);
        break;
      }
      pending.append(data, lf);
      // The CR is taken from the joined line, not from the buffer, so a CR LF pair split between
      // two reads is still removed whole.
      if (!pending.empty() && pending.back() == '\r') pending.pop_back();
      lines.push_back(Trimmed(pending.data(), pending.size()));
      pending.clear();
      data = lf + 1;
    }
  }
  // A last line without a line break still counts, while a file that ends in LF gets no extra
  // empty line.
  if (!pending.empty()) lines.push_back(Trimmed(pending.data(), pending.size()));
  OsdCloseFile(&file);
  return lines;
}

void YProfileContext::Load() { m_lines = ReadLines(m_path); }

YString YProfileContext::DecorateSection(const YString& name) { return "[" + name + "]"; }

// Whole lines are compared, so `[A] ; note` is not a header of A. Of several headers with the same
// name the first one is returned, and the key lookups work in that one alone.
YProfileContext::Lines::iterator YProfileContext::FindSectionOffset(const YString& section) {
  const YString header = DecorateSection(section);
  for (auto line = m_lines.begin(); line != m_lines.end(); ++line)
    if (SameText(*line, header)) return line;
  return m_lines.end();
}

YProfileContext::Lines::iterator YProfileContext::FindSectionKeyOffset(const YString& section,
                                                                       const YString& key) {
  auto line = FindSectionOffset(section);
  if (line == m_lines.end()) return line;
  for (++line; line != m_lines.end(); ++line) {
    const YString lineKey = KeyOf(*line);
    // This test comes before the key comparison and keeps the search inside its section: with
    // `[A]`, `x=1`, `[B]`, `y=2`, looking for y in A stops at `[B]`.
    if (StartsWithChar(lineKey, '[')) return m_lines.end();
    if (SameText(lineKey, key)) return line;
  }
  return m_lines.end();
}

// Returns the place to insert a new key line. In an existing section that is right below the
// header, so newer keys stand above older ones; a new section is appended after an empty line, and
// its place is the end of the list.
YProfileContext::Lines::iterator YProfileContext::FindCreateSectionOffset(const YString& section) {
  auto header = FindSectionOffset(section);
  if (header != m_lines.end()) return header + 1;
  m_lines.push_back(YString());
  m_lines.push_back(DecorateSection(section));
  return m_lines.end();
}

YString YProfileContext::GetString(const YString& section, const YString& key,
                                   const YString& defaultValue) {
  YMutex::YLock lock = m_lock.Lock();
  auto line = FindSectionKeyOffset(section, key);
  if (line == m_lines.end()) return defaultValue;
  YString value = ValueOf(*line);
  // An absent key, an option and `x=` all give the default. IsOptionSet tells the first from the
  // other two.
  return value.empty() ? defaultValue : value;
}

void YProfileContext::PutString(const YString& section, const YString& key, const YString& value) {
  // The check runs before anything is recorded, so refused input leaves both the lines and
  // m_changes untouched.
  CheckLineParts(section, key, value, "TQ::YProfileContext::PutString");
  YMutex::YLock lock = m_lock.Lock();
  const YString text = value.empty() ? key : key + "=" + Escaped(value);
  // The finished line is recorded, already checked and escaped, so a replay can store it as it is.
  Record({Change::PUT, section, key, text, {}});
  ApplyPut(section, key, text);
}

void YProfileContext::ApplyPut(const YString& section, const YString& key, const YString& text) {
  auto line = FindSectionKeyOffset(section, key);
  // The whole line is replaced: a comment after the old value goes with it, and the key takes the
  // caller's spelling.
  if (line != m_lines.end()) {
    *line = text;
    return;
  }
  line = FindCreateSectionOffset(section);
  m_lines.insert(line, text);
}

void YProfileContext::DeleteKey(const YString& section, const YString& key) {
  YMutex::YLock lock = m_lock.Lock();
  // Recorded even if the key is absent here, because the file may have gained it by the time of
  // the commit.
  Record({Change::DELETE_KEY, section, key, YString(), {}});
  ApplyDeleteKey(section, key);
}

void YProfileContext::ApplyDeleteKey(const YString& section, const YString& key) {
  auto line = FindSectionKeyOffset(section, key);
  if (line != m_lines.end()) m_lines.erase(line);
}

void YProfileContext::DeleteSection(const YString& section) {
  YMutex::YLock lock = m_lock.Lock();
  // An absent section is an error for the caller only. ApplyDeleteSection accepts it, since during
  // a replay the file may have lost the section already.
  if (FindSectionOffset(section) == m_lines.end())
    Raise(SUP_EXC, SVC_NOT_FOUND, __LINE__, "TQ::YProfileContext::DeleteSection");
  Record({Change::DELETE_SECTION, section, YString(), YString(), {}});
  ApplyDeleteSection(section);
}

void YProfileContext::ApplyDeleteSection(const YString& section) {
  auto header = FindSectionOffset(section);
  if (header == m_lines.end()) return;
  // Comments and empty lines up to the next "[" line belong to the section and are erased with it.
  auto end = header + 1;
  while (end != m_lines.end() && !StartsWithChar(*end, '[')) ++end;
  m_lines.erase(header, end);
}

void YProfileContext::DeleteLine(uint32_t lineId) {
  YMutex::YLock lock = m_lock.Lock();
  if (lineId >= m_lines.size())
    Raise(SUP_EXC, SVC_NOT_FOUND, __LINE__, "TQ::YProfileContext::DeleteLine");
  // The text is recorded instead of the id, because the same line may stand elsewhere in the file
  // at the commit. This must come before the erase, which also lowers the ids of all later lines
  // by one.
  Record({Change::DELETE_LINE, YString(), YString(), m_lines[lineId], {}});
  m_lines.erase(m_lines.begin() + lineId);
}

bool YProfileContext::IsOptionSet(const YString& section, const YString& key) {
  YMutex::YLock lock = m_lock.Lock();
  return FindSectionKeyOffset(section, key) != m_lines.end();
}

void YProfileContext::GetSectionLines(const YString& section, Lines& out) {
  GetSectionLines(section, YString(), out);
}

void YProfileContext::GetSectionLines(const YString& section, const YString& key, Lines& out) {
  YMutex::YLock lock = m_lock.Lock();
  out.clear();
  const YString header = DecorateSection(section);
  size_t i = 0;
  while (i < m_lines.size()) {
    if (!SameText(m_lines[i], header)) {
      ++i;
      continue;
    }
    for (++i; i < m_lines.size() && !StartsWithChar(m_lines[i], '['); ++i) {
      const YString& line = m_lines[i];
      if (line.empty() || StartsWithChar(line, ';')) continue;
      // The key is trimmed here, so `Name = x` is found for `Name`; FindSectionKeyOffset compares
      // the untrimmed `Name ` instead.
      if (key.empty() || SameText(Trimmed(KeyOf(line)), key)) out.push_back(line);
    }
    // The "[" line that ended the section and the one after it are not
    // headers of this scan.
    i += 2;
  }
}

void YProfileContext::GetLines(Lines& out) {
  YMutex::YLock lock = m_lock.Lock();
  out = m_lines;
}

void YProfileContext::SetLines(const Lines& lines) {
  YMutex::YLock lock = m_lock.Lock();
  Record({Change::SET_LINES, YString(), YString(), YString(), lines});
  m_lines = lines;
}

void YProfileContext::Record(Change change) {
  // This count is not reset by a commit, so IsDirty stays true after the first edit.
  ++m_modifications;
  m_changes.push_back(std::move(change));
}

void YProfileContext::Replay() {
  // Starting from the file, not from the current lines, brings in what others committed and keeps
  // a repeated replay from applying a change twice. The changes then run in their recorded order,
  // since a later one may build on an earlier one.
  m_lines = ReadLines(m_path);
  for (const Change& change : m_changes) {
    switch (change.kind) {
      case Change::PUT:
        ApplyPut(change.section, change.key, change.text);
        break;
      case Change::DELETE_KEY:
        ApplyDeleteKey(change.section, change.key);
        break;
      case Change::DELETE_SECTION:
        ApplyDeleteSection(change.section);
        break;
      case Change::DELETE_LINE: {
        auto line = std::find(m_lines.begin(), m_lines.end(), change.text);
        if (line != m_lines.end()) m_lines.erase(line);
        break;
      }
      case Change::SET_LINES:
        // Drops what the file held and what was replayed so far; later changes work on these
        // lines.
        m_lines = change.lines;
        break;
    }
  }
}

uint32_t YProfileContext::FindSectionLineId(const YString& section) {
  auto line = FindSectionOffset(section);
  return line == m_lines.end() ? NO_LINE : static_cast<uint32_t>(line - m_lines.begin());
}

uint32_t YProfileContext::FindSectionKeyLineId(const YString& section, const YString& key) {
  auto line = FindSectionKeyOffset(section, key);
  return line == m_lines.end() ? NO_LINE : static_cast<uint32_t>(line - m_lines.begin());
}

bool YProfileContext::GetNextLine(uint32_t& lineId, YString& out) {
  // Without this test NO_LINE + 1 would wrap to 0 and the search would begin at the top of the
  // file.
  if (lineId == NO_LINE) return false;
  for (uint32_t id = lineId + 1; id < m_lines.size(); ++id) {
    // SetLines stores lines as given, so blanks are removed before the first character is judged.
    const YString line = Trimmed(m_lines[id]);
    if (line.empty() || StartsWithChar(line, ';')) continue;
    if (StartsWithChar(line, '[')) return false;
    lineId = id;
    out = line;
    return true;
  }
  return false;
}

void YProfileContext::RemoveReference() {
  uint32_t count = m_references.load();
  // A failed exchange loads the current count again, so the body can be empty. The test for 0
  // keeps a surplus call from wrapping the count to 0xFFFFFFFF.
  while (count != 0 && !m_references.compare_exchange_weak(count, count - 1)) {
  }
}

bool YProfileContext::IsDirty() const {
  const uint32_t flags = SvcGetGlobalDataEx()->flags;
  const bool writes = !(flags & SVC_INIT_STANDALONE) || (flags & SVC_INIT_INSTALLER);
  return m_modifications != 0 && writes;
}

std::string YProfileContext::Render() const {
  std::string text;
  bool lastEmpty = false;
  for (const YString& line : m_lines) {
    if (line.empty()) {
      // A run of empty lines is written as one, but m_lines keeps the run, so line ids here can
      // differ from positions in the file.
      if (lastEmpty) continue;
      lastEmpty = true;
    } else {
      lastEmpty = false;
    }
    text += line;
    text += "\r\n";
  }
  return text;
}

void YProfileContext::Commit() {
  if (!IsDirty()) return;
  YMutex::YLock lock = m_lock.Lock();
  // This, not IsDirty, is what makes a second Commit without new edits do nothing.
  if (m_changes.empty()) return;
  // Another image of this file may have been committed since this one was
  // read: this image's own changes go onto the file as it is now, so that
  // neither commit undoes the other's.
  static std::mutex s_commitLock;
  // Shared by all contexts and held from the reread to the replacement. Otherwise two commits
  // could both read the old file, and the later replacement would drop the earlier one's changes.
  std::lock_guard<std::mutex> commitLock(s_commitLock);
  Replay();
  // No file is made just to be empty, but an existing file goes on to be emptied.
  if (m_lines.empty() && SvcDoesFileExist(0, m_path.c_str()) != SVC_OK) return;
  SvcCreateDirectory(0, m_path.c_str(), 0);

  // The new text goes to a file beside the old one, which it replaces only
  // once it is complete and flushed: a failure leaves the old file as it was.
  const std::string text = Render();
  // A name of its own, so that two commits of one file never share it.
  static std::atomic<uint32_t> s_commits{0};
  // If no random value comes back this stays 0, and the counter still separates the commits of
  // this process. With 0x1f and count 3, `a.ini` gives `a.ini.0000001f3.tmp`.
  uint32_t random = 0;
  SvcGetRandomValue(&random);
  YString temporary = m_path;
  temporary.Format("%s.%8.8lx%lu.tmp", m_path.c_str(), random, ++s_commits);
  _tagSYSFILE file = {};
  Utf8ncpy(file.path, temporary.c_str(), sizeof(file.path));
  file.mode =
      FILE_MODE_WRITE | FILE_MODE_SHARE_READ | FILE_MODE_SHARE_WRITE | FILE_MODE_CREATE_ALWAYS;
  bool written = temporary.size() < sizeof(file.path) && OsdOpenFileEx(&file) == SVC_OK;
  if (written) {
    uint64_t offset = 0;
    while (written && offset < text.size()) {
      // At most 1 MiB goes out per write, so the size always fits 32 bits; 2.5 MiB takes three
      // writes.
      const uint32_t chunk = static_cast<uint32_t>(std::min<size_t>(text.size() - offset, 1 << 20));
      written = OsdWriteFile(&file, &offset, chunk, text.data() + offset) == SVC_OK;
      offset += chunk;
    }
    // A flush that failed may have left the text short of the disk.
    if (written) written = OsdFlushFileChecked(&file) == SVC_OK;
    // Closed on failure too, and before the file is renamed or deleted.
    OsdCloseFile(&file);
    if (written) written = OsdReplaceEntry(temporary.c_str(), m_path.c_str()) == SVC_OK;
    if (!written) OsdDeleteFile(temporary.c_str());
  }
  if (!written) {
    Msg(CRITICAL, "YProfileContext: Failed to save changes to profile %s", m_path.c_str());
    Raise(CRITICAL, kWriteFailed, __LINE__, "TQ::YProfileContext::Commit");
  }
  // Reached only once the file holds the changes. After a failure they stay recorded, and a later
  // Commit can try again.
  m_changes.clear();
}

}  // namespace TQ
