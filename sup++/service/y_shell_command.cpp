/*
 * Runs command lines in two ways. The local class hands its stored command line to a thread, whose
 * run polls a callback to learn whether it should stop. The remote class holds a handle and the
 * connection it belongs to, and turns each request into one call on that pair; statuses other than
 * SVC_OK become exceptions through Check. Starting sets the pair and Release clears it.
 */
#include "sup++/service/y_shell_command.h"

#include "sup++/core/y_error.h"
#include "sup++/core/y_raise.h"
#include "sup/core/status.h"
#include "sup/service/shell_commands.h"
#include "sup/trace/trace.h"
#include "sup/winext/process_helpers.h"

namespace TQ {

namespace {

const char kSource[] = "sup++\\YShellCommand";
const char kRemoteSource[] = "sup++\\YRemoteShellCommand";
constexpr uint32_t kStop = 66;
constexpr uint32_t kShowNormal = 2;

// The line and function come from the caller, so the error names the method that failed and not
// this helper.
void Check(uint32_t status, uint32_t line, const char* function) {
  if (status != SVC_OK) YRaise(SUP_EXC, status, 0, line, kRemoteSource, function);
}

}  // namespace

YShellCommand::YShellCommand() : YThread(YString("Shell command thread")) {}

YShellCommand::YShellCommand(const YString& commandLine) : YThread(commandLine) {
  Execute(commandLine);
}

YShellCommand::~YShellCommand() {
  // Before the members go: the run reads the command line.
  try {
    // Waits for the thread to finish; an exception leaving a destructor would end the program, so
    // a YError is dropped.
    YThread::Stop(true);
  } catch (const YError&) {
  }
}

void YShellCommand::Execute(const YString& commandLine) {
  // Stored before Start because Run reads it on the new thread; it must not change while a run is
  // active.
  m_commandLine = commandLine;
  Start();
}

void YShellCommand::Run() {
  const uint32_t status =
      SvcExecuteShellCommandExEx(0, m_commandLine.c_str(), 0xFFFFFFFF, kShowNormal, nullptr,
                                 CancellationCallback, this, 0, nullptr);
  if (status != SVC_OK) YRaise(SUP_EXC, status, 0, __LINE__, kSource, "TQ::YShellCommand::Run");
}

uint32_t YShellCommand::CancellationCallback(void* self) {
  return static_cast<YShellCommand*>(self)->IsTerminated() ? kStop : 0;
}

YRemoteShellCommand::YRemoteShellCommand() : YBase("YRemoteShellCommand", true), m_handle(0) {}

YRemoteShellCommand::YRemoteShellCommand(const YConnection& connection, const _tagDTBTKT& ticket,
                                         unsigned long pathIndex, const YString& commandLine,
                                         unsigned long waitTime, unsigned long showMode,
                                         bool detached)
    : YRemoteShellCommand() {
  // The delegated constructor has already completed, so if this throws, the destructor still runs;
  // it finds handle 0 and sends nothing.
  StartShellCommand(connection, ticket, pathIndex, commandLine, waitTime, showMode, detached);
}

YRemoteShellCommand::YRemoteShellCommand(const YRemoteShellCommand& other)
    : YBase("YRemoteShellCommand", true),
      m_handle(other.m_handle),
      m_connection(other.m_connection) {}

YRemoteShellCommand& YRemoteShellCommand::operator=(const YRemoteShellCommand& other) {
  m_handle = other.m_handle;
  m_connection = other.m_connection;
  return *this;
}

YRemoteShellCommand::~YRemoteShellCommand() {
  try {
    Release();
  } catch (const YError&) {
  }
}

void YRemoteShellCommand::StartShellCommand(const YConnection& connection, const _tagDTBTKT& ticket,
                                            unsigned long pathIndex, const YString& commandLine,
                                            unsigned long waitTime, unsigned long showMode,
                                            bool detached) {
  try {
    Release();
  } catch (const YError&) {
  }
  const uint32_t words[4] = {static_cast<uint32_t>(ticket.word0),
                             static_cast<uint32_t>(ticket.word1), ticket.word2, ticket.word3};
  // The members are set only after the start succeeds. If the old command was released and the
  // start then fails, the object is left with handle 0 and a default connection.
  uint64_t handle = 0;
  Check(PrvRemoteStartShellCommand(connection, words, static_cast<uint32_t>(pathIndex),
                                   commandLine.c_str(), static_cast<uint32_t>(waitTime),
                                   static_cast<uint32_t>(showMode), detached ? 1 : 0, &handle),
        __LINE__, "TQ::YRemoteShellCommand::StartShellCommand");
  m_handle = handle;
  m_connection = connection;
}

bool YRemoteShellCommand::HasCompleted() const {
  // A failed query throws, so false means only that the peer reported the command as not
  // completed.
  uint32_t completed = 0;
  Check(PrvRemoteHasShellCommandCompleted(m_connection, m_handle, &completed), __LINE__,
        "TQ::YRemoteShellCommand::HasCompleted");
  return completed != 0;
}

void YRemoteShellCommand::Kill() {
  Check(PrvRemoteKillShellCommand(m_connection, m_handle), __LINE__,
        "TQ::YRemoteShellCommand::Kill");
}

void YRemoteShellCommand::Release() {
  // A failure throws before the two resets, so handle and connection survive and Release can be
  // called again. After a success, a second call sends nothing.
  if (m_handle != 0)
    Check(PrvRemoteReleaseShellCommand(m_connection, m_handle), __LINE__,
          "TQ::YRemoteShellCommand::Release");
  m_handle = 0;
  m_connection = YConnection();
}

uint32_t YRemoteShellCommand::GetReturnCode() const {
  uint32_t code = 0;
  Check(PrvRemoteGetShellCommandReturnCode(m_connection, m_handle, &code), __LINE__,
        "TQ::YRemoteShellCommand::GetReturnCode");
  return code;
}

// Leaves m_handle set, so a later Release or the destructor still sends the release.
void YRemoteShellCommand::Detach() {
  Check(PrvRemoteDetachShellCommand(m_connection, m_handle), __LINE__,
        "TQ::YRemoteShellCommand::Detach");
}

}  // namespace TQ
