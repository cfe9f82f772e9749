/*
 * Builds trace lines per thread and writes them to a shared log file and, if set, to standard
 * output. Insertion operators format an item in the calling thread's stream, append it to that
 * thread's line and drop the item's modifiers. ENDL passes the line to Flush, the step that takes
 * the mutex, or keeps it while no output is active. Opening, moving and closing work on the same
 * file under that mutex, with numbered older generations kept by rotation. A static initializer
 * hooks the process-global logger into the trace layer, and a timer in the derived class reopens
 * that logger once its file grows too large.
 */
#include "sup++/trace/y_log_base.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "platform/types.h"
#include "platform/win_path.h"
#include "sup++/core/y_guid.h"
#include "sup++/core/y_qword.h"
#include "sup++/thread/y_timer.h"
#include "sup++/util/number_string.h"
#include "sup++/util/util_display.h"
#include "sup++/util/util_wrappers.h"
#include "sup++/win/y_file_util.h"
#include "sup/config/profile_api.h"
#include "sup/core/brand.h"
#include "sup/core/global_data.h"
#include "sup/core/global_objects.h"
#include "sup/core/startup.h"
#include "sup/osd/osd_file.h"
#include "sup/text/formatter.h"
#include "sup/thread/thread.h"
#include "sup/trace/error_message.h"
#include "sup/trace/trace.h"
#include "sup/trace/trace_sink.h"

namespace TQ {

namespace {

using YLogTypes::MODIFIER;

const uint64_t kDefaultRotateLogSize = 0x20000000;

// Above zero while this thread runs inside a log operation. A Msg from
// there (a trace of the lock or file layer, an error raised while a line
// is written) must not touch the thread's context again: it goes to the
// default sink instead.
thread_local uint32_t t_logDepth = 0;

// Log operations nest: Open calls Close, which inserts a closing line, which flushes. A counter
// rather than a flag keeps the thread marked until the outermost operation ends, and the
// destructor restores it when an exception leaves early.
class InLog {
 public:
  InLog() { ++t_logDepth; }
  ~InLog() { --t_logDepth; }
  InLog(const InLog&) = delete;
  InLog& operator=(const InLog&) = delete;
};

// Msg's way into the process-global logger: the level name as the thread's
// prefix, the text, the end of the line.
uint32_t WriteMsgText(const char* prefix, const char* text) {
  // The depth test comes first, so a message raised inside a log operation never reaches the
  // logger. The result 0 says the text was not taken, 1 that it was handed over.
  if (t_logDepth != 0) return 0;
  YLogBase* log = SvcGetGlobalLogger();
  if (!log) return 0;
  // Messages may come from error paths, so a failure to log becomes the result 0 instead of a
  // second exception.
  try {
    *log << YLogPrefix(YString(prefix)) << text << YLogTypes::ENDL;
  } catch (...) {
    return 0;
  }
  return 1;
}

uint32_t GlobalLogPresent() { return SvcGetGlobalLogger() != nullptr ? 1 : 0; }

// The comma expression exists for its side effect: both hooks are registered while this file's
// statics are initialized. Its value is just true.
const bool g_writerInstalled = (TraceSetLogWriter(&WriteMsgText, &GlobalLogPresent), true);

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Strips blanks and tabs at both ends, so "  Ses: " gives "Ses:". For text made of blanks alone,
// begin reaches the size, the second loop stops at once and the result is empty.
std::string Trim(const std::string& text) {
  size_t begin = 0;
  while (begin < text.size() && IsBlank(text[begin])) ++begin;
  size_t end = text.size();
  while (end > begin && IsBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// Each ended line stays apart from the next; beyond the limit the oldest
// whole lines go (or, for one overlong line, its oldest bytes up to a
// character start).
void HoldLine(YString& line) {
  std::string& text = line;
  text += '\n';
  if (text.size() > YLogCtx::HELD_LIMIT) {
    // With the limit at 65536, a text of 65546 bytes gives cut 10. If the next line break is at 20
    // and text follows it, cut becomes 21 and the rest starts with a whole line. If the only break
    // left is the final one, cutting behind it would empty the buffer, so the cut stays inside the
    // line and moves past UTF-8 continuation bytes.
    size_t cut = text.size() - YLogCtx::HELD_LIMIT;
    size_t lineEnd = text.find('\n', cut);
    if (lineEnd != std::string::npos && lineEnd + 1 < text.size()) {
      cut = lineEnd + 1;
    } else {
      while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) ++cut;
    }
    text.erase(0, cut);
  }
  // The text was changed through a std::string reference, past YString's own methods, so its
  // cached state has to be reset afterwards.
  line.ResetCache();
}

// A macro that cannot be expanded must not cost the line: on a YError the text is logged
// unexpanded.
YString ExpandedOrAsIs(const YString& text) {
  try {
    return YUtil::ExpandMacros(text);
  } catch (const YError&) {
    return text;
  }
}

uint64_t ReadRotateLogSize() {
  char text[64] = "";
  uint64_t profile = 0;
  // When the profile cannot be opened the lookup still runs with handle 0. Only a handle that was
  // really opened is closed.
  if (SvcOpenSystemProfile(&profile) != 0) profile = 0;
  SvcGetProfileString(profile, "configuration", "rotateLogSize", "", sizeof text, text);
  if (profile != 0) SvcCloseSystemProfile(profile);
  // An empty setting selects the default of 0x20000000 = 536870912 bytes. A YError from the
  // conversion below is left to RotateLogFiles, which catches it.
  if (text[0] == 0) return kDefaultRotateLogSize;
  return YUtil::StringToNumber<uint64_t>(YString(text));
}

}  // namespace

// --- YLogCtx -------------------------------------------------------------

YLogCtx::YLogCtx() : YBase("YLogCtx", false), m_modifierCount(0) {}

YLogCtx::~YLogCtx() {}

// The count mirrors the deque's size. Pop and Top test only the count, so both must change
// together. Several modifiers may be pushed before an item, but just the last one takes effect.
void YLogCtx::ModifierPush(MODIFIER modifier) {
  m_modifiers.push_back(modifier);
  ++m_modifierCount;
}

void YLogCtx::ModifierPop() {
  if (m_modifierCount == 0) return;
  m_modifiers.pop_back();
  --m_modifierCount;
}

MODIFIER YLogCtx::ModifierTop() const {
  return m_modifierCount != 0 ? m_modifiers.back() : YLogTypes::NONE;
}

// Runs after each item. Replacing the stream's text leaves its flags, precision and fill character
// alone, which is why a manipulator inserted once keeps working for later items.
void YLogCtx::PostProcess() {
  while (m_modifierCount != 0) ModifierPop();
  m_stream.str(std::string());
}

// --- YLogBase: life and file -----------------------------------------------

YLogBase::YLogBase()
    : YBase("YLog", true),
      m_consoleOutput(false),
      m_syslogOutput(false),
      m_contexts([] { return new YLogCtx; }, true),
      m_outputActive(false) {}

YLogBase::YLogBase(const YString& path) : YLogBase() {
  m_path = path;
  Open();
}

YLogBase::~YLogBase() {
  try {
    Close();
  } catch (...) {
    // A closing line that cannot be written is lost.
  }
}

void YLogBase::Open() {
  InLog in;
  // Making the thread's context takes the thread list's lock; threads that
  // hold that lock write lines, so it is never taken under the log mutex.
  GetThreadSpecificContext();
  // Held until the end, so no other thread can write between the closing line, the renames and the
  // new header. Close and the header lines lock it again, which needs a recursive mutex.
  YMutex::YLock lock = m_mutex.Lock();
  // Closing comes before rotation: the closing line still lands in the old file, which is then
  // complete when it is renamed.
  Close();
  const uint32_t flags = SvcGetGlobalDataEx()->flags;
  // An empty path names no file: nothing to rotate or open.
  std::string host;
  const bool named =
      !m_path.empty() && platform::ToHostPath(m_path.c_str(), &host) == ERROR_SUCCESS;
  // The installer starts with an emptied file and rotates nothing. A standalone process leaves
  // before the header is written.
  if (flags & SVC_INIT_INSTALLER) {
    if (named) m_file.open(host, std::ios::out | std::ios::trunc);
  } else if (flags & SVC_INIT_STANDALONE) {
    return;
  } else if (named) {
    Rotate();
    m_file.open(host, std::ios::out | std::ios::app);
  }
  // Puts the stream in the same failed state as an open that did not succeed; a later successful
  // open clears it. The header below is inserted either way, and with no output active it waits in
  // this thread's line.
  if (!named) m_file.setstate(std::ios::failbit);
  UpdateOutputActive();
  LogHeaderOpen();
}

void YLogBase::Open(const YString& path) {
  InLog in;
  GetThreadSpecificContext();
  YMutex::YLock lock = m_mutex.Lock();
  m_path = path;
  Open();
}

void YLogBase::Move(const YString& path) {
  InLog in;
  GetThreadSpecificContext();
  YMutex::YLock lock = m_mutex.Lock();
  // Storing the new path first does not misdirect the closing line, since Close writes through the
  // stream that is still open on the old file.
  m_path = path;
  Close();
  Open();
}

void YLogBase::Close() {
  InLog in;
  GetThreadSpecificContext();
  YMutex::YLock lock = m_mutex.Lock();
  // Makes repeated calls harmless: without an open file there is no closing line to write. Below,
  // the closing line has to go out before the stream is closed.
  if (!m_file.is_open()) return;
  LogHeaderClose();
  m_file.close();
  UpdateOutputActive();
}

// Returns a copy made under the mutex, because Open or Move on another thread may replace the path
// at any time.
YString YLogBase::GetPath() const {
  YMutex::YLock lock = m_mutex.Lock();
  return m_path;
}

bool YLogBase::IsOpen() const {
  YMutex::YLock lock = m_mutex.Lock();
  return m_file.is_open();
}

void YLogBase::SetConsoleOutput(bool on) {
  YMutex::YLock lock = m_mutex.Lock();
  m_consoleOutput = on;
  UpdateOutputActive();
}

void YLogBase::SetSyslogOutput(bool on) {
  YMutex::YLock lock = m_mutex.Lock();
  m_syslogOutput = on;
  UpdateOutputActive();
}

YLogCtx& YLogBase::GetThreadSpecificContext() { return *m_contexts; }

// kttrace.txt -> kttrace_1.txt -> ... -> kttrace_9.txt; the tenth
// generation is lost. Failures change nothing and are not reported.
void YLogBase::Rotate() {
  const uint32_t length = m_path.GetLength();
  // The last four characters are taken as the extension, and generations always end in ".txt":
  // "trace.log" becomes "trace_1.txt". A path shorter than four characters is used whole.
  const YString base = length < 4 ? m_path : m_path.Left(length - 4);
  auto generation = [&base](uint32_t n) {
    return base + "_" + YString(std::to_string(n)) + ".txt";
  };
  OsdDeleteFile(generation(9).c_str());
  // Runs from the oldest down, so each target name has been vacated before something is renamed to
  // it. Counting upwards would push the current file through every generation. A failed rename,
  // such as for a generation that does not exist yet, skips compression and goes on.
  for (uint32_t n = 9; n >= 1; --n) {
    const YString source = n == 1 ? m_path : generation(n - 1);
    const YString target = generation(n);
    if (OsdRenameEntry(source.c_str(), target.c_str()) != 0) continue;
    try {
      YFileUtil::SetFileCompressed(target);
    } catch (const YError&) {
    }
  }
}

// During construction typeid(*this) is YLogBase, so the first header carries the prefix
// "YLogBase:". When a finished YLog is reopened, the prefix is "YLog:". The $...$ names are macros
// that Flush expands.
void YLogBase::LogHeaderOpen() {
  const _tagSYSGLB* global = SvcGetGlobalDataEx();
  const _tagSYSOEM* brand = SvcGetOEMDataEx();
  *this << YLogPrefix(YUtil::GetClassNameFromTypeInfo(typeid(*this)));
  *this << "<!---Log opened: " << m_path << YLogTypes::ENDL;
  *this << "$product$ $verinfowithbuild$" << YLogTypes::ENDL;
  *this << "Application command line: " << global->commandLine << YLogTypes::ENDL;
  *this << brand->copyright << YLogTypes::ENDL;
  *this << brand->osLicenceNotice << YLogTypes::ENDL;
  *this << "OS Type     : " << global->osType << YLogTypes::ENDL;
  *this << "OS Version  : " << global->osMajor << "." << global->osMinor << YLogTypes::ENDL;
  *this << "Node Name   : " << global->nodeName << YLogTypes::ENDL;
  if (global->editionName[0] != 0)
    *this << "Os Issue    : " << global->editionName << YLogTypes::ENDL;
}

void YLogBase::LogHeaderClose() { *this << "Log closed---!>\n" << YLogTypes::ENDL; }

// --- YLogBase: writing -----------------------------------------------------

void YLogBase::UpdateOutputActive() {
  m_outputActive = m_file.is_open() || m_consoleOutput || m_syslogOutput;
}

// The line is prepared (macros, tabs, line breaks) before the mutex is
// taken: macro expansion takes locks of its own, and other threads hold
// those while they trace.
void YLogBase::Flush(YLogCtx& ctx) {
  YString& line = ctx.Line();
  if (line.empty()) return;
  // The flag is read without the mutex first, so the usual case goes straight on to preparing the
  // line. If it looks inactive it is read again under the mutex, as another thread may just have
  // opened an output.
  if (!m_outputActive) {
    YMutex::YLock lock = m_mutex.Lock();
    if (!m_outputActive) {
      HoldLine(line);
      return;
    }
  }

  const std::string text = ExpandedOrAsIs(line);
  std::string prepared;
  prepared.reserve(text.size() + 1);
  // Each tab becomes four blanks and each carriage return a line break, so the split below sees
  // one kind of separator. A line held earlier as "a\n" with "b" added is split here into "a" and
  // "b".
  for (char c : text) {
    if (c == '\t') {
      prepared.append(4, ' ');
    } else {
      prepared.push_back(c == '\r' ? '\n' : c);
    }
  }
  prepared.push_back('\n');
  std::vector<YString> lines = YString(std::move(prepared)).Tokenize('\n');
  // Expanding each part again means that, if expansion of the whole text failed on one macro, the
  // other parts still get theirs expanded.
  for (YString& part : lines) part = ExpandedOrAsIs(part);
  const std::string prefix = Trim(ctx.GetPrefix());
  const uint32_t threadId = SvcGetCurrentThreadIdEx();

  YMutex::YLock lock = m_mutex.Lock();
  // The output may have gone away while the line was being prepared. The raw line is still intact
  // because it is cleared only after this test, so it can be held and prepared anew later.
  if (!m_outputActive) {
    HoldLine(line);
    return;
  }
  line.Clear();
  for (const YString& part : lines) {
    if (m_consoleOutput) {
      std::cout << part.c_str() << '\n';
      std::cout.flush();
    }
    if (m_file.is_open()) {
      // Room for the text, the prefix and 128 further bytes for the time, thread id and
      // separators.
      std::vector<char> stamped(part.size() + prefix.size() + 128);
      TraceFormatLine(stamped.data(), stamped.size(), threadId, prefix.c_str(), part.c_str());
      m_file << stamped.data() << '\n';
      m_file.flush();
      // A failed write (a full disk) must not silence every later line.
      m_file.clear();
    }
  }
}

void YLogBase::EndItem(YLogCtx& ctx) {
  // The item's text must be copied before PostProcess empties the stream.
  ctx.Line() += ctx.Stream().str().c_str();
  ctx.PostProcess();
}

void YLogBase::WriteUnsigned32(YLogCtx& ctx, uint32_t value) {
  std::ostringstream& out = ctx.Stream();
  switch (ctx.ModifierTop()) {
    case YLogTypes::NONE:
      out << value;
      break;
    case YLogTypes::HEX:
      // Hexadecimal is a lasting stream flag, so it is set back to decimal at once; otherwise
      // later numbers would come out in hexadecimal too. 255 gives "0xff".
      out << "0x" << std::hex << value << std::dec;
      break;
    case YLogTypes::ERRORTEXT:
      out << SvcGetErrorMessage(value);
      break;
    case YLogTypes::SIZE:
      out << YUtil::ConvertToDisplaySize(uint64_t{value}).c_str();
      break;
    case YLogTypes::COUNT:
      out << YUtil::ConvertToDisplayCount(uint64_t{value}).c_str();
      break;
    default:
      break;
  }
}

void YLogBase::WriteUnsigned64(YLogCtx& ctx, uint64_t value) {
  std::ostringstream& out = ctx.Stream();
  switch (ctx.ModifierTop()) {
    case YLogTypes::SIZE:
      out << YUtil::ConvertToDisplaySize(value).c_str();
      break;
    case YLogTypes::COUNT:
      out << YUtil::ConvertToDisplayCount(value).c_str();
      break;
    case YLogTypes::HEX:
      out << "0x" << std::hex << value << std::dec;
      break;
    // Takes in ERRORTEXT as well, since status codes are 32 bits wide: a 64-bit value is then
    // written in decimal.
    default:
      out << value;
      break;
  }
}

void YLogBase::WriteText(const char* text) {
  YLogCtx& ctx = GetThreadSpecificContext();
  ctx.PreProcess();
  // Null adds nothing but still counts as an item, so pending modifiers are dropped. Text uses
  // them up as well: HEX, "abc", 255 gives "abc255".
  if (text) ctx.Stream() << text;
  EndItem(ctx);
}

YLogBase& YLogBase::operator<<(const YGuid& value) { return *this << static_cast<_tagGuid>(value); }

YLogBase& YLogBase::operator<<(const _tagGuid& value) {
  InLog in;
  char text[64] = "";
  Txtsnprintf(text, sizeof text, "%g", &value);
  WriteText(text);
  return *this;
}

YLogBase& YLogBase::operator<<(const YError& value) {
  InLog in;
  WriteText(value.GetSummary().c_str());
  return *this;
}

YLogBase& YLogBase::operator<<(const char16_t* value) {
  InLog in;
  // The converted temporary lives until the end of the full expression, so its c_str() stays valid
  // during the call.
  WriteText(value ? YString(value).c_str() : nullptr);
  return *this;
}

YLogBase& YLogBase::operator<<(const _tagQword& value) {
  // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined. High
  // 1 and low 2 give 4294967298.
  return *this << ((uint64_t{value.high} << 32) | value.low);
}

YLogBase& YLogBase::operator<<(const uint64_t& value) {
  InLog in;
  YLogCtx& ctx = GetThreadSpecificContext();
  ctx.PreProcess();
  WriteUnsigned64(ctx, value);
  EndItem(ctx);
  return *this;
}

YLogBase& YLogBase::operator<<(const int& value) { return *this << static_cast<uint32_t>(value); }

YLogBase& YLogBase::operator<<(const YHeapPtr<unsigned char>& value) {
  InLog in;
  YLogCtx& ctx = GetThreadSpecificContext();
  ctx.PreProcess();
  std::ostringstream& out = ctx.Stream();
  const unsigned char* bytes = static_cast<const unsigned char*>(value.GetVoidPtr());
  const uint32_t size = value.Size();
  out << std::hex;
  for (uint32_t i = 0; i < size; ++i) {
    // The width applies to one output only and is set again for every byte. Without the cast the
    // byte would be written as a character.
    out << std::setw(2) << static_cast<uint32_t>(bytes[i]) << ' ';
    if ((i & 31) == 0) out << '\n';
  }
  out << std::dec;
  // Assignment, not appending: whatever the line held before is replaced, and the flush below ends
  // it.
  ctx.Line() = out.str().c_str();
  ctx.PostProcess();
  Flush(ctx);
  return *this;
}

YLogBase& YLogBase::operator<<(YLogManipulator manipulator) {
  InLog in;
  // Goes straight to the stream without ending an item, so modifiers already pushed still wait for
  // the next value.
  manipulator.Apply(GetThreadSpecificContext().Stream());
  return *this;
}

YLogBase& YLogBase::operator<<(const bool& value) {
  InLog in;
  YLogCtx& ctx = GetThreadSpecificContext();
  ctx.PreProcess();
  // Appended to the line directly, past the stream, so width and alignment settings do not act on
  // it. EndItem then adds an empty text and drops the modifiers.
  ctx.Line() += value ? "true" : "false";
  EndItem(ctx);
  return *this;
}

YLogBase& YLogBase::operator<<(const char* value) {
  InLog in;
  WriteText(value);
  return *this;
}

YLogBase& YLogBase::operator<<(const YString& value) {
  InLog in;
  WriteText(value.c_str());
  return *this;
}

YLogBase& YLogBase::operator<<(const YQword& value) { return *this << value.GetDword64(); }

YLogBase& YLogBase::operator<<(const uint32_t& value) {
  InLog in;
  YLogCtx& ctx = GetThreadSpecificContext();
  ctx.PreProcess();
  WriteUnsigned32(ctx, value);
  EndItem(ctx);
  return *this;
}

YLogBase& YLogBase::operator<<(const double& value) {
  InLog in;
  YLogCtx& ctx = GetThreadSpecificContext();
  ctx.PreProcess();
  std::ostringstream& out = ctx.Stream();
  switch (ctx.ModifierTop()) {
    case YLogTypes::SIZE:
      out << YUtil::ConvertToDisplaySize(value).c_str();
      break;
    case YLogTypes::COUNT:
      out << YUtil::ConvertToDisplayCount(value, 2).c_str();
      break;
    case YLogTypes::HEX:
      // No hexadecimal form of a double is defined: the prefix alone.
      out << "0x" << value;
      break;
    default:
      out << value;
      break;
  }
  EndItem(ctx);
  return *this;
}

YLogBase& YLogBase::operator<<(const float& value) {
  InLog in;
  YLogCtx& ctx = GetThreadSpecificContext();
  ctx.PreProcess();
  ctx.Stream() << value;
  EndItem(ctx);
  return *this;
}

YLogBase& YLogBase::operator<<(const unsigned char& value) {
  InLog in;
  YLogCtx& ctx = GetThreadSpecificContext();
  ctx.PreProcess();
  std::ostringstream& out = ctx.Stream();
  if (ctx.ModifierTop() == YLogTypes::HEX) {
    out << "0x" << std::hex << static_cast<uint32_t>(value) << std::dec;
  } else {
    out << static_cast<uint32_t>(value);
  }
  EndItem(ctx);
  return *this;
}

YLogBase& YLogBase::operator<<(const YLogPrefix& value) {
  InLog in;
  GetThreadSpecificContext().SetPrefix(value.GetPrefix());
  return *this;
}

YLogBase& YLogBase::operator<<(const MODIFIER& value) {
  InLog in;
  YLogCtx& ctx = GetThreadSpecificContext();
  switch (value) {
    case YLogTypes::ENDL:
      Flush(ctx);
      break;
    case YLogTypes::RIGHT:
      ctx.Stream() << std::setiosflags(std::ios_base::right);
      break;
    case YLogTypes::LEFT:
      ctx.Stream() << std::setiosflags(std::ios_base::left);
      break;
    default:
      // Waits on the stack for the next item. Flush does not touch the stack, so a modifier pushed
      // just before ENDL applies to the first item of the next line.
      ctx.ModifierPush(value);
      break;
  }
  return *this;
}

YLogBase& YLogBase::operator<<(const std::type_info& value) {
  InLog in;
  WriteText(YUtil::GetClassNameFromTypeInfo(value).c_str());
  return *this;
}

// --- YLog --------------------------------------------------------------------

YLog::YLog() : m_timer(nullptr) { StartTimer(); }

YLog::YLog(const YString& path) : YLogBase(path), m_timer(nullptr) { StartTimer(); }

YLog::~YLog() {
  try {
    // The timer's body uses this object, so the timer is stopped and deleted before the base
    // closes the file. An exception must not leave a destructor, hence the catch.
    m_timer->Stop();
  } catch (...) {
  }
  delete m_timer;
}

void YLog::StartTimer() {
  m_timer =
      new YTimer([this] { RotateLogFiles(); }, ROTATE_INTERVAL, YString("Rotate Log Timer"), true);
  try {
    m_timer->Start();
  } catch (...) {
    // When the start throws, the constructor fails and ~YLog never runs, so the timer has to be
    // freed here.
    delete m_timer;
    m_timer = nullptr;
    throw;
  }
}

void YLog::RotateLogFiles() {
  try {
    // The process-global logger is checked, which need not be this object. A file of exactly the
    // limit stays; one byte more makes Open close, rotate and start a new file.
    YLogBase* global = SvcGetGlobalLogger();
    if (!global) return;
    const uint64_t limit = ReadRotateLogSize();
    const uint64_t size = YFileUtil::GetFileSize(global->GetPath());
    if (size > limit) global->Open();
  } catch (const YError& error) {
    if (SvcGetGlobalDataEx()->traceEnabled[CRITICAL]) {
      *this << YLogPrefix(YUtil::GetClassNameFromTypeInfo(typeid(*this)))
            << "Cannot rotate log files " << error.GetSummary() << YLogTypes::ENDL;
    }
  }
}

}  // namespace TQ
