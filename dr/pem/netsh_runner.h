// Running the network tool netsh from a command line as the wizard writes
// it: the line is split by the C runtime's argument rules, so a quoted
// adapter name with blanks reaches the tool as one argument.
#pragma once

#include <QProcess>
#include <QString>

enum : int { NETSH_WAIT_MS = 30000 };

// Starts the command line in the process (read-write).
void StartCommandLine(QProcess& process, const QString& commandLine);

// Runs the command line, waiting up to 30 s for its start and again for its
// end; its exit code (-1 when it did not start or end) and its standard
// output, or with mergeChannels its output and errors together.
struct YCommandResult {
  int exitCode = -1;
  QString output;
};
YCommandResult RunCommandLine(const QString& commandLine, bool mergeChannels);

// The key and value of a "key: value" line of netsh's output, each
// trimmed; false for a line without a colon.
bool SplitNetshLine(const QString& line, QString* key, QString* value);
