/*
 * Turns a failure code into an exception that carries its place, a mapped status, a description
 * and a summary for the trace. The full YError constructor stores the facts, checks the dump
 * trigger and then maps; an error built empty or assigned a code is mapped when a getter first
 * needs it. Mapping first works by code kind, then lets an attached driver override the result,
 * and m_mapped keeps it from running twice. The raise helpers at the end build the error, trace
 * its summary and throw it.
 */
#include "sup++/core/y_error.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/backtrace.h"
#include "platform/system_message.h"
#include "sup++/service/y_driver.h"
#include "sup/core/status.h"
#include "sup/text/formatter.h"
#include "sup/text/mbcs_string.h"
#include "sup/text/unicode.h"
#include "sup/text/utf8_string.h"
#include "sup/trace/error_message.h"
#include "sup/trace/trace_level.h"
#include "sup/winext/process_helpers.h"
#include "sup/winext/win_ext_error.h"

namespace TQ {

namespace {

// Facility Win32 of an HRESULT built from a Win32 error.
const uint32_t kWin32Facility = 0x8007;

// The size is not passed, so field must be one of the TEXT_SIZE arrays; null text becomes an empty
// string.
void CopyText(char* field, const char* text) {
  Utf8ncpy(field, text != nullptr ? text : "", YErrorBase::TEXT_SIZE);
}

// The last component of a source path after its last backslash.
const char* FileOfPath(const char* path) {
  // "c:\src\y_base.cpp" gives "y_base.cpp"; a path without a backslash comes back whole.
  const char* slash = std::strrchr(path, '\\');
  return slash != nullptr ? slash + 1 : path;
}

}  // namespace

// ---- YErrorBase

YErrorBase::YErrorBase() { InitializeVariables(); }

YErrorBase::YErrorBase(const YErrorBase& other) : std::exception(other) {
  InitializeVariables();
  Copy(other);
}

YErrorBase& YErrorBase::operator=(const YErrorBase& other) {
  if (this != &other) Copy(other);
  return *this;
}

YErrorBase::~YErrorBase() {}

void YErrorBase::InitializeVariables() {
  m_file[0] = '\0';
  m_function[0] = '\0';
  m_line = 0;
  m_messageMask = SOFTBUS;
  m_errorSet = false;
  m_info = YVariant();
  m_stackTrace.Clear();
  m_kind = YERROR_KIND_STATUS;
  m_originalCode = 0;
  m_description[0] = '\0';
  m_mappedCode = 0;
  m_mapped = false;
  m_summary.Clear();
  m_dumped = false;
  m_driver = nullptr;
}

// The mapped flag, summary and dump flag travel along, so a copy of a mapped error is not mapped
// again. Only the pointer to the driver is copied, not the driver.
void YErrorBase::Copy(const YErrorBase& other) {
  if (this == &other) return;
  std::memcpy(m_file, other.m_file, TEXT_SIZE);
  std::memcpy(m_function, other.m_function, TEXT_SIZE);
  m_line = other.m_line;
  m_messageMask = other.m_messageMask;
  m_errorSet = other.m_errorSet;
  m_info = other.m_info;
  m_stackTrace = other.m_stackTrace;
  m_kind = other.m_kind;
  m_originalCode = other.m_originalCode;
  std::memcpy(m_description, other.m_description, TEXT_SIZE);
  m_mappedCode = other.m_mappedCode;
  m_mapped = other.m_mapped;
  m_summary = other.m_summary;
  m_dumped = other.m_dumped;
  m_driver = other.m_driver;
}

const char* YErrorBase::what() const noexcept {
  try {
    // An empty summary means not built yet. Building it can allocate and throw, which must not
    // leave a noexcept function, hence the catch.
    if (m_summary.empty()) {
      MapError();
      m_summary = GetSummary();
    }
    return m_summary.c_str();
  } catch (...) {
    // No memory for the summary: the description is the best there is.
    return m_description;
  }
}

const char* YErrorBase::GetDescription() const {
  MapError();
  return m_description;
}

const char* YErrorBase::GetFile() const { return m_file; }

const char* YErrorBase::GetFunction() const { return m_function; }

uint32_t YErrorBase::GetLine() const { return m_line; }

uint32_t YErrorBase::GetOriginalCcode() const { return m_originalCode; }

uint32_t YErrorBase::GetCcode() const {
  MapError();
  return m_mappedCode;
}

void YErrorBase::SetInfo(const YVariant& info) {
  // GetInfo hands out a reference to m_info, so a caller may pass the error its own information.
  if (&info != &m_info) m_info = info;
  MapError();
}

bool YErrorBase::IsErrorSet() const { return m_errorSet; }

uint32_t YErrorBase::GetType() const { return m_kind; }

TRACE_MESSAGE YErrorBase::GetMessageMask() const { return m_messageMask; }

void YErrorBase::SetMessageMask(uint32_t level) {
  m_messageMask = static_cast<TRACE_MESSAGE>(level);
}

void YErrorBase::SetCcode(uint32_t code) { m_mappedCode = code; }

void YErrorBase::SetDescription(const char* text) { StoreDescription(text); }

void YErrorBase::StoreDescription(const char* text) const { CopyText(m_description, text); }

// The reset also drops the driver, information, place and summary, and clears m_mapped. The mapped
// code set here is therefore provisional: the next GetCcode maps again.
YErrorBase& YErrorBase::operator=(uint32_t code) {
  InitializeVariables();
  m_originalCode = code;
  m_mappedCode = code;
  m_kind = YERROR_KIND_STATUS;
  return *this;
}

YString YErrorBase::GetSummary() const {
  // Three texts of at most 511 bytes and the numbers fit.
  char text[4 * TEXT_SIZE];
  // Both getters run before the format call reads m_originalCode, because mapping can rewrite that
  // field: an unmapped COM error 0x80070005 is printed as 5.
  uint32_t mapped = GetCcode();
  const char* description = GetDescription();
  Txtsnprintf(text, sizeof(text),
              "Exception - Original: %lu - 0x%8.8lx Mapped:%lu Location:%s:%s:%lu "
              "Description:'%s'",
              m_originalCode, m_originalCode, mapped, m_function, m_file, m_line, description);
  YString summary(text);
  if (!m_stackTrace.empty()) {
    summary += "\nStack trace: \n";
    summary += m_stackTrace;
  }
  if (m_info.IsSet()) {
    YString info = m_info.GetString();
    if (!info.empty()) {
      summary += "\nInfo: ";
      summary += info;
    }
  }
  return summary;
}

void YErrorBase::MapError() const {
  if (m_mapped) return;
  m_mapped = true;
  // A driver may replace the code and the text; asking the error to map
  // again finds it mapped.
  if (m_driver != nullptr) m_driver->MapError(const_cast<YErrorBase*>(this));
}

void YErrorBase::MapTQError() const {
  StoreDescription(SvcGetErrorMessage(m_originalCode));
  m_mappedCode = m_originalCode;
}

void YErrorBase::DumpIfNeeded(uint32_t code, uint32_t kind, uint32_t line, const char* file) {
  // Code 0 stands for no trigger, so it must not match a configured 0.
  if (m_dumped || code == 0) return;
  if (code != SvcGetDumpCCodeNumber()) return;
  uint32_t dumpLine = SvcGetDumpLineNumber();
  const char* source = SvcGetDumpSourceFilename();
  const char* component = FileOfPath(file != nullptr ? file : "");
  bool sourceMatches = source == nullptr || source[0] == '\0' || Utf8icmp(source, component) == 0;
  bool lineMatches = dumpLine == 0 || dumpLine == line;
  if (!sourceMatches || !lineMatches) return;
  m_dumped = true;
  SvcCreateDump(SvcGetDumpFilePath());
  // Setting the code to 0 switches the trigger off for later errors, whatever file and line are
  // configured.
  if (SvcGetDumpOnce() != 0) SvcSetDumpCCodeNumber(0);
}

// ---- YError

YError::YError() { m_ansiDescription[0] = '\0'; }

YError::YError(uint32_t level, uint32_t code, uint32_t kind, uint32_t line, const char* file,
               const char* function, const YDriver* driver) {
  m_ansiDescription[0] = '\0';
  m_messageMask = static_cast<TRACE_MESSAGE>(level);
  m_kind = kind;
  m_originalCode = code;
  m_errorSet = true;
  // The driver must be in place before MapError below; one attached afterwards finds the error
  // already mapped and is not asked.
  m_driver = driver;
  SetDescription("");
  m_line = line;
  if (file != nullptr) CopyText(m_file, file);
  if (function != nullptr) CopyText(m_function, function);
  // Runs before the mapping, so the configured dump code is compared with the code as raised, for
  // example 0x80070005 and not 5.
  DumpIfNeeded(code, kind, line, file);
  MapError();
}

YError::YError(const YError& other) : YErrorBase(other) {
  std::memcpy(m_ansiDescription, other.m_ansiDescription, TEXT_SIZE);
}

YError& YError::operator=(const YError& other) {
  if (this == &other) return *this;
  // Copy handles only the base fields, so the ANSI text is copied separately.
  std::memcpy(m_ansiDescription, other.m_ansiDescription, TEXT_SIZE);
  Copy(other);
  return *this;
}

YError::~YError() {}

void YError::SetDescription(const char* text) {
  YErrorBase::SetDescription(text);
  StoreAnsiDescription();
}

void YError::StoreAnsiDescription() const {
  // Allows four output bytes for each UTF-8 byte plus room for the end: a full description of 511
  // bytes gets 2048. The result is then cut to the field size.
  uint32_t size = 4 * static_cast<uint32_t>(std::strlen(m_description)) + 4;
  std::vector<unsigned char> work(size, 0);
  Utf8ToMbcs(work.data(), m_description, size);
  Mbcsncpy(reinterpret_cast<unsigned char*>(m_ansiDescription), work.data(), TEXT_SIZE);
}

YError& YError::operator=(uint32_t code) {
  YErrorBase::operator=(code);
  return *this;
}

// m_mapped stays false until the base call at the end, so the kind mappings must use the fields
// directly; calling GetCcode or GetDescription from them would recurse without end. The driver
// comes last and sees the finished kind mapping.
void YError::MapError() const {
  if (m_mapped) return;
  switch (m_kind) {
    case YERROR_KIND_STATUS:
      MapTQError();
      break;
    case YERROR_KIND_COM:
      MapComError();
      break;
    case YERROR_KIND_WIN32:
      MapWin32Error();
      break;
    default:
      break;  // no kind mapping: a driver may still map it
  }
  YErrorBase::MapError();
}

void YError::MapWin32Error() const {
  enum : uint32_t { kMessageChars = 512 };
  char16_t message[kMessageChars];
  platform::FormatSystemMessage(m_originalCode, message, kMessageChars);
  // A UTF-16 unit needs at most three UTF-8 bytes, so 3591 bytes hold the longest message.
  std::vector<char> text(kMessageChars * 7 + 7, '\0');
  if (Utf16ToUtf8(text.data(), message, static_cast<uint32_t>(text.size())) == nullptr)
    text[0] = '\0';
  for (char& c : text) {
    if (c == '\0') break;
    if (c == '\n' || c == '\r') c = ' ';
  }
  // Only mutable fields change: the lazy mapping may run on a const error.
  const_cast<YError*>(this)->SetDescription(text.data());
  m_mappedCode = SvcExtMapOsError(m_originalCode, SVC_OS_FAILURE);
}

void YError::MapComError() const {
  // 0x80070005 has 0x8007 in its upper half and becomes Win32 error 5; GetOriginalCcode and
  // GetType then report the converted values. 0x80004005 has 0x8000 there, so it keeps its code
  // and gets the general failure status.
  if ((m_originalCode >> 16) == kWin32Facility) {
    m_originalCode &= 0xFFFF;
    m_kind = YERROR_KIND_WIN32;
    MapWin32Error();
    return;
  }
  m_mappedCode = SVC_OS_FAILURE;
  StoreDescription(SvcGetErrorMessage(SVC_OS_FAILURE));
}

// Walks the stack as it is at this call, not as it was when the error was raised.
YString YError::GetStackTrace() const {
  std::string trace;
  char line[3 * TEXT_SIZE];
  std::vector<platform::StackFrame> frames = platform::CaptureStack(0);
  for (size_t i = 0; i < frames.size(); ++i) {
    const platform::StackFrame& frame = frames[i];
    uint32_t number = static_cast<uint32_t>(i);
    const char* function =
        frame.function.empty() ? "(function-name not available)" : frame.function.c_str();
    // With source information a line reads like "[2] c:\src\a.cpp (40): Run"; without it, address
    // and module take the place of file and line.
    if (!frame.file.empty()) {
      Txtsnprintf(line, sizeof(line), "[%d] %s (%d): %s\n", number, frame.file.c_str(), frame.line,
                  function);
    } else {
      const char* module =
          frame.module.empty() ? "(module-name not available)" : frame.module.c_str();
      Txtsnprintf(line, sizeof(line), "[%d] %p (%s): %s: %s\n", number, frame.address, module,
                  "(filename not available)", function);
    }
    trace += line;
  }
  return YString(std::move(trace));
}

// ---- raise helpers

void YRaise(uint32_t level, uint32_t code, uint32_t kind, uint32_t line, const char* file,
            const char* function, const YDriver* driver) {
  YError error(level, code, kind, line, file, function, driver);
  // Passing the summary as an argument keeps percent signs in it from being read as format. The
  // thrown copy takes the finished summary along.
  Msg(level, "%s", error.what());
  throw error;
}

void YRaiseInfo(uint32_t level, uint32_t code, uint32_t kind, uint32_t line, const char* file,
                const char* function, const char* info, const YDriver* driver) {
  YError error(level, code, kind, line, file, function, driver);
  // Must come before what(), which keeps the first summary it builds; information added later
  // would be absent from it.
  error.SetInfo(YVariant(info));
  Msg(level, "%s", error.what());
  throw error;
}

void YThrowSilent(uint32_t level, uint32_t code, uint32_t kind, uint32_t line, const char* file,
                  const char* function) {
  // Skips the trace line, but the constructor still checks the dump trigger and maps the code,
  // without a driver.
  throw YError(level, code, kind, line, file, function, nullptr);
}

}  // namespace TQ
