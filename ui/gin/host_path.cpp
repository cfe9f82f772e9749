/*
 * Converts paths both ways through the platform layer, with UTF-8 as the byte form on Qt's side.
 */
#include "ui/gin/host_path.h"

#include <string>

#include "platform/win_path.h"

QString HostPath(const TQ::YString& windowsPath) {
  std::string host;
  if (platform::ToHostPath(windowsPath, &host) != 0) host = windowsPath;
  return QString::fromUtf8(host.c_str());
}

TQ::YString WindowsPath(const QString& hostPath) {
  return TQ::YString(platform::ToWindowsPath(hostPath.toUtf8().toStdString()));
}
