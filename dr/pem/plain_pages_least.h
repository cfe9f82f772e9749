// The network, network status, volume selection and restore status pages
// as plain pages with a title, until their steps are built.
#pragma once

#include <QString>

#include "dr/pem/page_base.h"

class YTitledPage : public YPageBase {
  Q_OBJECT
 public:
  YTitledPage(YMainWindow* window, const QString& title);
};

class YNetworkPage : public YTitledPage {
  Q_OBJECT
 public:
  explicit YNetworkPage(YMainWindow* window);
};

class YNetworkStatusPage : public YTitledPage {
  Q_OBJECT
 public:
  explicit YNetworkStatusPage(YMainWindow* window);
};

class YVolumeSelectPage : public YTitledPage {
  Q_OBJECT
 public:
  explicit YVolumeSelectPage(YMainWindow* window);
};

class YStatusPage : public YTitledPage {
  Q_OBJECT
 public:
  explicit YStatusPage(YMainWindow* window);
};
