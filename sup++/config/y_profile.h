// A configuration profile: one open file image (TQ::YProfileContext) or
// none (closed), with command-line overrides that win over the file, typed
// values and enumeration of keys and sections.
//
// GetString, GetYesNo, IsOptionSet and GetNumber first look for
// -section.key=value, -section.key:value or -key=value in the profile's
// own override text and then in the process's command line; a value found
// there wins, even when the profile is closed (GetNumber excepted: closed,
// it gives the default).
//
// Closed: reads give the default, false or nothing; puts and deletes do
// nothing, except PutNumber (level 24, code 36) and SetLines / GetLines
// (level 400, code 36). Engine errors pass through unchanged (see
// sup++/config/y_profile_context.h). The file is written only by Close and the
// destructor; a commit error in the destructor is traced and swallowed.
//
// The profile's own members are unguarded: one thread at a time. The
// image's lines are guarded by the context's lock.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "sup++/config/y_profile_context.h"
#include "sup++/core/y_auto_ptr.h"
#include "sup++/core/y_base.h"
#include "sup++/text/y_string.h"
#include "sup++/util/number_string.h"

namespace TQ {

class YProfile : public YBase {
 public:
  using Lines = YProfileContext::Lines;
  enum ClosedTag { CLOSED };

  // The system configuration file; an error leaves the profile closed.
  YProfile();
  // A closed profile, to be opened later.
  explicit YProfile(ClosedTag);
  explicit YProfile(const YString& path);
  YProfile(const YString& path, const YString& commandLine);
  // Opens the source's file anew (an image of its own); no override text.
  YProfile(const YProfile& other);
  YProfile& operator=(const YProfile&) = delete;
  ~YProfile() override;

  // The system configuration file: PATHCONFIG + "\" + the brand record's
  // configuration file name.
  static YString GetSystemProfilePath();

  void Open();
  void Open(const YString& path);
  void Open(const YProfile& other);
  void Create(const YString& path);
  void SetLocation(const YString& path);
  void Close();
  bool IsOpen() const { return !m_context.IsEmpty(); }
  const YString& GetLocation() const { return m_location; }

  void PutCommandLine(const YString& text) { m_commandLine = text; }
  const YString& GetCommandLine() const { return m_commandLine; }

  YString GetString(const YString& section, const YString& key, const YString& defaultValue);
  YString GetString(const YString& section, const YString& key);
  // True when the text's first character is y, Y, t, T, 1 or +.
  bool GetYesNo(const YString& section, const YString& key, bool defaultValue);
  void PutYesNo(const YString& section, const YString& key, bool value);
  void PutString(const YString& section, const YString& key, const YString& value);
  bool IsOptionSet(const YString& section, const YString& key);

  template <typename T>
  T GetNumber(const YString& section, const YString& key, T defaultValue) {
    if (!IsOpen()) return defaultValue;
    YString text;
    if (FindOverride(section, key, text)) return YUtil::StringToNumber<T>(text);
    return m_context->GetNumber<T>(section, key, defaultValue);
  }
  template <typename T>
  void PutNumber(const YString& section, const YString& key, T value, bool hexadecimal) {
    if (!IsOpen()) RaiseClosed(__LINE__, "TQ::YProfile::PutNumber");
    m_context->PutNumber<T>(section, key, value, hexadecimal);
  }

  void DeleteKey(const YString& section, const YString& key);
  void DeleteSection(const YString& section);
  void DeleteLine(uint32_t lineId);
  void GetSectionLines(const YString& section, Lines& out);
  void SetLines(const Lines& lines);
  void GetLines(Lines& out);

  // With an id: *id = the key's (or section header's) line id, NO_LINE when
  // absent, and EnumKey continues after it. Without: the matching lines
  // are copied to a private list that EnumKey walks.
  void BeginKeyEnum(const YString& section, const YString& key, uint32_t* id);
  void BeginKeyEnum(const YString& section, uint32_t* id);
  // The next line split at its first "=" into GetKey / GetValue (macros
  // expanded when expand is set). False at the end or when closed.
  bool EnumKey(uint32_t* id, bool expand);
  void BeginSectionEnum(const YString& pattern);
  // The next "[...]" line (brackets included) that matches the pattern
  // (case-insensitive wildcards) into GetSection.
  bool EnumSection();

  const YString& GetKey() const { return m_key; }
  const YString& GetValue() const { return m_value; }
  uint32_t GetLineId() const { return m_lineId; }
  const YString& GetSection() const { return m_section; }

  // A copy of text that lives as long as the profile object (items that
  // the function layer hands out of a call).
  char* KeepText(const YString& text) {
    m_keptTexts.emplace_back(text);
    return &m_keptTexts.back()[0];
  }

 private:
  // The override of section.key, when one is found.
  bool FindOverride(const YString& section, const YString& key, YString& value) const;
  [[noreturn]] static void RaiseClosed(uint32_t line, const char* function);

  YString m_key;
  YString m_value;
  uint32_t m_lineId;
  YString m_section;
  YAutoPtr<YProfileContext> m_context;
  YString m_location;
  YString m_commandLine;
  uint32_t m_listPosition;
  uint32_t m_sectionLine;
  Lines m_privateLines;
  YString m_sectionPattern;
  std::list<std::string> m_keptTexts;
};

}  // namespace TQ
