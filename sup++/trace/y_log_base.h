// The trace log: a text stream into which every thread writes its lines.
// Each thread builds its line in a context of its own (no lock); ending the
// line (ENDL) stamps each of its text lines with the local date and time,
// the thread id and the thread's prefix and appends them to the trace file,
// flushed at once, optionally echoing them to the standard output.
//
// A line is written as
//   log << TQ::YLogPrefix("Ses:") << item << ... << TQ::YLogTypes::ENDL;
// A modifier applies to the next item only; the prefix, the item stream's
// alignment and its other format state stay with the thread.
//
// While no file is open and no console output is set, ended lines stay in
// their thread's buffer (up to YLogCtx::HELD_LIMIT bytes, the oldest lines
// dropped first) and are written at the thread's first end of line after an
// output became active.
//
// Locking: Flush, Open, Move, Close, GetPath, IsOpen and the output setters
// take the log mutex (recursive). No operation throws for a failing file;
// a thread context that cannot be had throws TQ::YError (YThreadData).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <fstream>
#include <functional>
#include <iomanip>
#include <ios>
#include <sstream>
#include <type_traits>
#include <typeinfo>

#include "sup++/core/y_base.h"
#include "sup++/core/y_error.h"
#include "sup++/core/y_heap_ptr.h"
#include "sup++/text/y_string.h"
#include "sup++/thread/y_mutex.h"
#include "sup++/thread/y_thread_data.h"
#include "sup/core/sup_types.h"

namespace TQ {

class YGuid;
class YQword;
class YTimer;

namespace YLogTypes {
enum MODIFIER : uint32_t {
  NONE = 0,       // what an empty modifier stack reports
  ENDL = 1,       // ends the line; never pushed
  HEX = 2,        // the next number as "0x" and lower-case hexadecimal
  ERRORTEXT = 3,  // the next 32-bit number as the text of that status code
  SIZE = 4,       // the next number as a display size
  RIGHT = 5,      // right alignment for the thread's later items; never pushed
  LEFT = 6,       // left alignment for the thread's later items; never pushed
  COUNT = 7,      // the next number as a display count
};
}  // namespace YLogTypes

// Inserting it replaces the calling thread's prefix.
class YLogPrefix {
 public:
  explicit YLogPrefix(const YString& prefix) : m_prefix(prefix) {}
  const YString& GetPrefix() const { return m_prefix; }

 private:
  YString m_prefix;
};

// A stream manipulator with an argument (std::setw, std::setfill,
// std::setprecision, std::setiosflags, std::resetiosflags, std::setbase),
// applied to the thread's item stream.
template <typename M>
struct YLogIsManipulator
    : std::integral_constant<
          bool,
          std::is_same<M, decltype(std::setw(0))>::value ||
              std::is_same<M, decltype(std::setprecision(0))>::value ||
              std::is_same<M, decltype(std::setfill('0'))>::value ||
              std::is_same<M, decltype(std::setiosflags(std::ios_base::fmtflags()))>::value ||
              std::is_same<M, decltype(std::resetiosflags(std::ios_base::fmtflags()))>::value ||
              std::is_same<M, decltype(std::setbase(0))>::value> {};

class YLogManipulator {
 public:
  template <typename M, typename = typename std::enable_if<YLogIsManipulator<M>::value>::type>
  YLogManipulator(M manipulator)
      : m_apply([manipulator](std::ostream& out) { out << manipulator; }) {}
  void Apply(std::ostream& out) const { m_apply(out); }

 private:
  std::function<void(std::ostream&)> m_apply;
};

// A thread's line under construction. Used by its own thread only.
class YLogCtx : public YBase {
 public:
  // Bytes of ended lines kept while the log has no output.
  enum : uint32_t { HELD_LIMIT = 64 * 1024 };

  YLogCtx();
  ~YLogCtx() override;

  void ModifierPush(YLogTypes::MODIFIER modifier);
  // Pops when the count is not zero.
  void ModifierPop();
  // The top value when the count is not zero, else NONE.
  YLogTypes::MODIFIER ModifierTop() const;
  uint32_t ModifierCount() const { return m_modifierCount; }
  void PreProcess() {}
  // Pops the modifiers pushed for the item just written and empties the
  // item stream's text (its format state stays).
  void PostProcess();
  void SetPrefix(const YString& prefix) { m_prefix = prefix; }
  YString GetPrefix() const { return m_prefix; }

  YString& Line() { return m_line; }
  std::ostringstream& Stream() { return m_stream; }

 private:
  YString m_line;
  std::deque<YLogTypes::MODIFIER> m_modifiers;
  uint32_t m_modifierCount;
  YString m_prefix;
  std::ostringstream m_stream;
};

class YLogBase : public YBase {
 public:
  // No file: lines are only echoed (when console output is set).
  YLogBase();
  // Stores the path, then Open().
  explicit YLogBase(const YString& path);
  // Close(), then the members.
  ~YLogBase() override;

  YLogBase(const YLogBase&) = delete;
  YLogBase& operator=(const YLogBase&) = delete;

  // (Re)opens the file at the stored path: Close(); in installer mode
  // truncate, in a standalone process open nothing (no header), otherwise
  // rotate the older files and append; then the header lines. A failed
  // open leaves no file (IsOpen false).
  void Open();
  void Open(const YString& path);
  // Stores the path, Close(), Open(): rotates at the new place.
  void Move(const YString& path);
  // With a file open: the closing line (with the thread's prefix), then
  // the file is closed.
  void Close();
  YString GetPath() const;
  bool IsOpen() const;
  void SetConsoleOutput(bool on);
  void SetSyslogOutput(bool on);
  // The calling thread's context, made at first use.
  YLogCtx& GetThreadSpecificContext();

  virtual YLogBase& operator<<(const YGuid& value);
  virtual YLogBase& operator<<(const _tagGuid& value);
  virtual YLogBase& operator<<(const YError& value);
  // UTF-16, written as UTF-8; null writes nothing.
  virtual YLogBase& operator<<(const char16_t* value);
  virtual YLogBase& operator<<(const _tagQword& value);
  virtual YLogBase& operator<<(const uint64_t& value);
  // Passed on as its unsigned 32-bit value: -1 writes 4294967295.
  virtual YLogBase& operator<<(const int& value);
  // A byte dump that replaces the line so far and ends the line.
  virtual YLogBase& operator<<(const YHeapPtr<unsigned char>& value);
  virtual YLogBase& operator<<(YLogManipulator manipulator);
  virtual YLogBase& operator<<(const bool& value);
  // Null writes nothing.
  virtual YLogBase& operator<<(const char* value);
  virtual YLogBase& operator<<(const YString& value);
  virtual YLogBase& operator<<(const YQword& value);
  virtual YLogBase& operator<<(const uint32_t& value);
  virtual YLogBase& operator<<(const double& value);
  virtual YLogBase& operator<<(const float& value);
  // Always as a number.
  virtual YLogBase& operator<<(const unsigned char& value);
  virtual YLogBase& operator<<(const YLogPrefix& value);
  virtual YLogBase& operator<<(const YLogTypes::MODIFIER& value);
  // The class name with its colon.
  virtual YLogBase& operator<<(const std::type_info& value);

 protected:
  // Ends the calling thread's line.
  void Flush(YLogCtx& ctx);

 private:
  void LogHeaderOpen();
  void LogHeaderClose();
  void Rotate();
  // Appends the item stream's text to the line, then PostProcess.
  void EndItem(YLogCtx& ctx);
  void WriteUnsigned32(YLogCtx& ctx, uint32_t value);
  void WriteUnsigned64(YLogCtx& ctx, uint64_t value);
  void WriteText(const char* text);
  // Called under the log mutex whenever the file or an output flag changes.
  void UpdateOutputActive();

  bool m_consoleOutput;
  bool m_syslogOutput;
  YThreadData<YLogCtx> m_contexts;
  YString m_path;
  std::ofstream m_file;
  mutable YMutex m_mutex;
  // Some output is active: lets Flush prepare a line before it takes the
  // mutex, and keep a line without preparing it.
  std::atomic<bool> m_outputActive;
};

// The log with its rotation timer "Rotate Log Timer" (every 15 minutes,
// first run one interval after construction), which rotates the
// process-global logger's file when it has grown beyond the configured
// rotateLogSize.
class YLog : public YLogBase {
 public:
  enum : uint32_t { ROTATE_INTERVAL = 900000 };

  // The base constructors, then the timer is made and started; a timer
  // that cannot start throws TQ::YError (the log is not made then).
  YLog();
  explicit YLog(const YString& path);
  // Stops and destroys the timer, then the base.
  ~YLog() override;

 protected:
  // The timer body: when the process-global logger's file is larger than
  // the configuration's rotateLogSize (default 512 MiB), reopens it (which
  // rotates). Every TQ::YError is caught and traced at CRITICAL.
  void RotateLogFiles();

 private:
  void StartTimer();

  YTimer* m_timer;
};

}  // namespace TQ
