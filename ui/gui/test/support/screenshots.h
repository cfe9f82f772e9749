// Pictures of windows as the X server shows them (import -window), kept in
// the build's screenshots folder, for the programs' screenshot tests.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QSize>
#include <QString>
#include <QWidget>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "sup/test/support/shell_output.h"

// The window as the X server has it, after everything is painted, as
// screenshots/<folder>/<name>.png beside the staged tree.
inline std::filesystem::path ShootWindow(QWidget& window, const std::string& folder,
                                         const std::string& name) {
  const std::filesystem::path pictures =
      std::filesystem::path(KT_STAGE_DIR).parent_path() / "screenshots" / folder;
  std::filesystem::create_directories(pictures);
  window.repaint();
  QCoreApplication::processEvents();
  QGuiApplication::sync();
  const std::filesystem::path picture = pictures / (name + ".png");
  std::filesystem::remove(picture);
  ShellOutput("import -window " + std::to_string(window.winId()) + " '" + picture.string() + "'");
  return picture;
}

// Expects every picture to be there with the size; returns how many of
// them differ from one another.
inline size_t DistinctPictures(const std::vector<std::filesystem::path>& pictures,
                               const QSize& size) {
  std::set<std::string> sums;
  for (const std::filesystem::path& picture : pictures) {
    SCOPED_TRACE(picture.string());
    const QImage image(QString::fromStdString(picture.string()));
    EXPECT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), size);
    sums.insert(ShellOutput("md5sum < '" + picture.string() + "'"));
  }
  return sums.size();
}
