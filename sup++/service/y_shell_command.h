// Shell commands of the class layer. TQ::YShellCommand runs a local
// command line (never through a shell) on its own thread until it ends or
// the object stops it; destroying the object terminates a process still
// running. TQ::YRemoteShellCommand starts and follows a shell command on a
// peer (support commands 16-21); its failures are TQ::YError at level
// SUP_EXC with the command's status.
#pragma once

#include <cstdint>

#include "dtb/client/commands.h"
#include "sup++/core/y_base.h"
#include "sup++/net/y_connection.h"
#include "sup++/text/y_string.h"
#include "sup++/thread/y_thread.h"
#include "sup/core/sup_types.h"

namespace TQ {

class YShellCommand : public YThread {
 public:
  YShellCommand();
  // Named by the command line, then Execute.
  explicit YShellCommand(const YString& commandLine);
  ~YShellCommand() override;

  // Keeps the command line and starts the thread; returns at once.
  void Execute(const YString& commandLine);

 protected:
  void Start() override { YThread::Start(); }
  void Stop(bool wait) override { YThread::Stop(wait); }
  // Runs the process until it ends or the thread is told to stop (171).
  void Run() override;
  // 66 (stop) once the thread is told to terminate.
  static uint32_t CancellationCallback(void* self);

 private:
  YString m_commandLine;
};

class YRemoteShellCommand : public YBase {
 public:
  YRemoteShellCommand();
  YRemoteShellCommand(const YConnection& connection, const _tagDTBTKT& ticket,
                      unsigned long pathIndex, const YString& commandLine, unsigned long waitTime,
                      unsigned long showMode, bool detached);
  // Both copies name the same remote command.
  YRemoteShellCommand(const YRemoteShellCommand& other);
  YRemoteShellCommand& operator=(const YRemoteShellCommand& other);
  // Release; a failure is swallowed.
  ~YRemoteShellCommand() override;

  // Release first (a failure swallowed), then command 16.
  void StartShellCommand(const YConnection& connection, const _tagDTBTKT& ticket,
                         unsigned long pathIndex, const YString& commandLine,
                         unsigned long waitTime, unsigned long showMode, bool detached);
  bool HasCompleted() const;
  void Kill();
  // Command 19 when there is a handle; then no handle and no connection.
  void Release();
  uint32_t GetReturnCode() const;
  void Detach();
  uint64_t GetHandle() const { return m_handle; }

 private:
  uint64_t m_handle;
  YConnection m_connection;
};

}  // namespace TQ
