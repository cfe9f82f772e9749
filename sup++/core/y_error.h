// The one exception type of the class layer. An error records where it was
// raised, its trace level, the code the failing call returned and the kind
// of that code; it maps the code into the library's status numbering on
// demand and gives a one-line summary for the trace.
//
// Raising: build TQ::YError on the stack, trace its summary with
// Msg(level, "%s", summary) and throw it by value (TQ::YRaise of
// sup++/core/y_raise.h does all three). An error is not locked: it belongs to the
// thread that holds it; mapping and the summary are filled lazily by const
// operations.
#pragma once

#include <cstdint>
#include <exception>

#include "sup++/core/y_raise.h"
#include "sup++/core/y_variant.h"
#include "sup++/text/y_string.h"
#include "sup/trace/trace.h"

namespace TQ {

class YDriver;

// Kinds of the code an error carries.
enum : uint32_t {
  YERROR_KIND_STATUS = 0,  // the library's own status code
  YERROR_KIND_COM = 1,     // a COM HRESULT
  YERROR_KIND_WIN32 = 2,   // a Win32 error code
};

class YErrorBase : public std::exception {
 public:
  enum : uint32_t { TEXT_SIZE = 512 };  // each text field, with its NUL

  // An empty error: numbers 0, texts empty, flags false, no driver.
  YErrorBase();
  YErrorBase(const YErrorBase& other);
  YErrorBase& operator=(const YErrorBase& other);
  ~YErrorBase() override;

  // The summary; filled at the first call and kept.
  const char* what() const noexcept override;
  // Map first, then the description.
  virtual const char* GetDescription() const;
  virtual const char* GetFile() const;
  virtual const char* GetFunction() const;
  virtual uint32_t GetLine() const;
  virtual uint32_t GetOriginalCcode() const;
  // Map first, then the mapped status code.
  virtual uint32_t GetCcode() const;
  // Attaches information (then maps).
  virtual void SetInfo(const YVariant& info);
  virtual bool IsErrorSet() const;
  // The code kind (YERROR_KIND_*).
  virtual uint32_t GetType() const;
  virtual TRACE_MESSAGE GetMessageMask() const;
  virtual void SetMessageMask(uint32_t level);
  // Sets the mapped code only.
  virtual void SetCcode(uint32_t code);
  // Copies at most 511 bytes of whole UTF-8 characters.
  virtual void SetDescription(const char* text);
  // Back to an unraised error that carries only a code; the next
  // GetCcode/GetDescription maps it again.
  virtual YErrorBase& operator=(uint32_t code);
  virtual YString GetSummary() const;
  virtual void Copy(const YErrorBase& other);
  virtual YString GetStackTrace() const = 0;
  // Sets the mapped flag and lets an attached driver replace the mapping.
  // Nothing when already mapped.
  virtual void MapError() const;
  // Own status codes: the code's message text; mapped code = original.
  virtual void MapTQError() const;

  void SetDriver(const YDriver* driver) { m_driver = driver; }
  const YDriver* GetDriver() const { return m_driver; }
  const YVariant& GetInfo() const { return m_info; }

 protected:
  virtual void InitializeVariables();
  // Writes a process dump when the configured dump code, source file and
  // line match this error (once per error; dump-once resets the code).
  void DumpIfNeeded(uint32_t code, uint32_t kind, uint32_t line, const char* file);
  // Stores a description (whole characters, at most 511 bytes) without
  // the virtual hook; const for the lazy mapping.
  void StoreDescription(const char* text) const;

  char m_file[TEXT_SIZE];
  char m_function[TEXT_SIZE];
  uint32_t m_line;
  TRACE_MESSAGE m_messageMask;
  bool m_errorSet;
  YVariant m_info;
  YString m_stackTrace;
  mutable uint32_t m_kind;
  mutable uint32_t m_originalCode;
  mutable char m_description[TEXT_SIZE];
  mutable uint32_t m_mappedCode;
  mutable bool m_mapped;
  mutable YString m_summary;
  bool m_dumped;
  const YDriver* m_driver;
};

class YError : public YErrorBase {
 public:
  YError();
  // The constructor of every raise site: stores the facts, runs the dump
  // trigger and maps the code.
  YError(uint32_t level, uint32_t code, uint32_t kind, uint32_t line, const char* file,
         const char* function, const YDriver* driver);
  YError(const YError& other);
  YError& operator=(const YError& other);
  ~YError() override;

  // Also refreshes the ANSI copy of the description.
  void SetDescription(const char* text) override;
  YError& operator=(uint32_t code) override;
  // The calling thread's call stack, one frame a line; not stored.
  YString GetStackTrace() const override;
  void MapError() const override;

  // Win32 error: the system's message text (line breaks as blanks) and the
  // status of SvcExtMapOsError(code, 122).
  void MapWin32Error() const;
  // HRESULT: facility Win32 (0x8007xxxx) becomes that Win32 error; any
  // other maps to 122 with its message.
  void MapComError() const;

  // The description in the system's ANSI code page.
  const char* GetAnsiDescription() const { return m_ansiDescription; }

 private:
  void StoreAnsiDescription() const;

  mutable char m_ansiDescription[TEXT_SIZE];
};

}  // namespace TQ
