/*
 * Runs a command line given as one string through QProcess, either started for a caller that waits
 * by itself or run to its end with the exit code and output collected.
 */
#include "dr/pem/netsh_runner.h"

#include <QStringList>
#include <string>
#include <vector>

#include "platform/process.h"

void StartCommandLine(QProcess& process, const QString& commandLine) {
  // For example, netsh interface ip show addresses name="LAN 2" splits into six words: the program
  // netsh and five arguments, the last being name=LAN 2.
  const std::vector<std::string> words = platform::SplitCommandLine(commandLine.toStdString());
  // With no words the process is not started, and RunCommandLine then returns exit code -1 and no
  // output.
  if (words.empty()) return;
  QStringList arguments;
  for (size_t i = 1; i < words.size(); ++i) arguments << QString::fromStdString(words[i]);
  process.start(QString::fromStdString(words[0]), arguments, QIODevice::ReadWrite);
}

YCommandResult RunCommandLine(const QString& commandLine, bool mergeChannels) {
  QProcess process;
  if (mergeChannels) process.setProcessChannelMode(QProcess::MergedChannels);
  StartCommandLine(process, commandLine);
  YCommandResult result;
  if (!process.waitForStarted(NETSH_WAIT_MS)) return result;
  const bool finished = process.waitForFinished(NETSH_WAIT_MS);
  // Read before the kill below, so a command that ran out of time still returns what it had
  // printed.
  result.output = QString::fromLocal8Bit(process.readAllStandardOutput());
  if (finished && process.exitStatus() == QProcess::NormalExit)
    result.exitCode = process.exitCode();
  // The wait lets the killed process end before the QProcess is destroyed. At worst a call blocks
  // for three waits of 30 s, 90 s together.
  if (!finished) process.kill(), process.waitForFinished(NETSH_WAIT_MS);
  return result;
}

bool SplitNetshLine(const QString& line, QString* key, QString* value) {
  if (!line.contains(':')) return false;
  *key = line.section(':', 0, 0).trimmed();
  *value = line.section(':', 1, 1).trimmed();
  return true;
}
