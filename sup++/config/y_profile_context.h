// The in-memory image of one profile file: its lines in file order (each
// trimmed of blanks and tabs), the lookups by section and key, the edits
// of that list and the commit that writes them to the file.
//
// Sections and keys compare without ASCII case. A key line splits at its
// first "="; a line without one is an option (key, empty value). A value
// ends at the first ";" not escaped by an earlier backslash; "\;" reads as
// ";". A ";" in a value written by PutString is escaped so that it reads
// back whole.
//
// Errors are TQ::YError, traced and thrown by value:
// - DeleteSection of an absent section, DeleteLine of an id not below the
//   line count: level 24, code 64.
// - PutString / PutNumber with a value holding CR or LF, an empty key, a
//   key holding "=" or beginning with "[" or ";", a section holding "[", "]", CR or LF:
//   level 24, code 36; nothing changes.
// - Commit when the file cannot be written: level 400, code 33; the old
//   file is left as it was (the new text goes to a temporary file beside
//   it, which replaces the old one only once it is complete).
// - GetNumber of a value that is not a number: level 24, code 176.
//
// Every member takes the context's recursive lock, except GetNextLine,
// FindSectionLineId and FindSectionKeyLineId, whose callers must not run
// them against a concurrent change.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "sup++/core/y_base.h"
#include "sup++/text/y_string.h"
#include "sup++/thread/y_mutex.h"
#include "sup++/util/number_string.h"

namespace TQ {

class YProfileContext : public YBase {
 public:
  enum : uint32_t { NO_LINE = 0xFFFFFFFFu };
  using Lines = std::vector<YString>;

  // Loads the file unless created is set. A missing or unreadable file
  // gives an empty image.
  YProfileContext(const YString& path, bool created);
  YProfileContext(const YProfileContext&) = delete;
  YProfileContext& operator=(const YProfileContext&) = delete;
  ~YProfileContext() override;

  YString GetString(const YString& section, const YString& key, const YString& defaultValue);
  void PutString(const YString& section, const YString& key, const YString& value);
  void DeleteKey(const YString& section, const YString& key);
  void DeleteSection(const YString& section);
  void DeleteLine(uint32_t lineId);
  bool IsOptionSet(const YString& section, const YString& key);
  // The section's lines (every header of that name) without comments and
  // empty lines; with a non-empty key only those whose trimmed key equals it.
  void GetSectionLines(const YString& section, Lines& out);
  void GetSectionLines(const YString& section, const YString& key, Lines& out);
  void GetLines(Lines& out);
  void SetLines(const Lines& lines);
  uint32_t FindSectionLineId(const YString& section);
  uint32_t FindSectionKeyLineId(const YString& section, const YString& key);
  // The next key line after *lineId within its section; false at a "["
  // line, at the end or for NO_LINE. *lineId becomes the returned line's
  // id and stays as it was when there is none.
  bool GetNextLine(uint32_t& lineId, YString& out);

  template <typename T>
  T GetNumber(const YString& section, const YString& key, T defaultValue) {
    YMutex::YLock lock = m_lock.Lock();
    Lines::iterator line = FindSectionKeyOffset(section, key);
    if (line == m_lines.end()) return defaultValue;
    const uint32_t equals = line->Find('=');
    const YString text = equals == YString::NONE ? YString() : line->Mid(equals + 1);
    return YUtil::StringToNumber<T>(text);
  }
  template <typename T>
  void PutNumber(const YString& section, const YString& key, T value, bool hexadecimal) {
    PutString(section, key, YUtil::NumberToString<T>(value, hexadecimal));
  }

  // Writes the image's changes since its last commit, made again on the
  // file as it is now (another image of the same file may have committed
  // since), and takes that file as the image.
  void Commit();
  // Changed since loading, in a process that may write profiles (not a
  // standalone process unless it is the installer).
  bool IsDirty() const;

  void AddReference() { ++m_references; }
  void RemoveReference();
  uint32_t GetReferenceCount() const { return m_references.load(); }

  static YString DecorateSection(const YString& name);

  // For the section enumeration of the profile class, which walks the lines
  // under this lock.
  YMutex::YLock Lock() { return m_lock.Lock(); }
  uint32_t GetLineCount() const { return static_cast<uint32_t>(m_lines.size()); }
  const YString& GetLine(uint32_t lineId) const { return m_lines[lineId]; }
  const YString& GetPath() const { return m_path; }

 private:
  Lines::iterator FindSectionOffset(const YString& section);
  Lines::iterator FindSectionKeyOffset(const YString& section, const YString& key);
  Lines::iterator FindCreateSectionOffset(const YString& section);
  // One edit, kept until the commit so that it can be made again on the
  // file as the commit finds it.
  struct Change {
    enum Kind { PUT, DELETE_KEY, DELETE_SECTION, DELETE_LINE, SET_LINES } kind;
    YString section;
    YString key;
    YString text;  // the new line of PUT, the removed line of DELETE_LINE
    Lines lines;   // SET_LINES
  };

  static Lines ReadLines(const YString& path);
  void Load();
  void Record(Change change);
  // The file's current lines with this image's changes made again on them.
  void Replay();
  void ApplyPut(const YString& section, const YString& key, const YString& text);
  void ApplyDeleteKey(const YString& section, const YString& key);
  void ApplyDeleteSection(const YString& section);
  // The file's bytes as the commit writes them.
  std::string Render() const;

  YString m_path;
  Lines m_lines;
  uint32_t m_modifications;
  std::vector<Change> m_changes;  // since the last commit
  bool m_created;
  YMutex m_lock;
  std::atomic<uint32_t> m_references;
};

}  // namespace TQ
