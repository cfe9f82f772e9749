// Console control signals of the host: SIGINT, SIGTERM and SIGHUP play the
// part of the Windows console control events. A thread of its own waits
// for them (they are blocked in it) and calls the handler on that thread;
// no work is done inside an asynchronous signal handler. Threads that still
// let the signals in (those started before the watch, such as a program's
// main thread) only pass them on to the waiting thread.
#pragma once

namespace platform {

// handler(signal number), called on the watch thread, one signal after
// another.
typedef void (*ConsoleSignalHandler)(int signal);

// Takes the three signals over and starts the watch thread. False with the
// thread's last error when it cannot be set up (nothing changed then);
// true without change when a watch already runs.
bool StartConsoleSignalWatch(ConsoleSignalHandler handler);
// Gives the signals their earlier handling back and ends the watch thread,
// waiting for a handler call that runs (unless called from that call).
void StopConsoleSignalWatch();

}  // namespace platform
