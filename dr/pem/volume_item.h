// A source volume as a row of the volume view: label, type, size and role,
// with a child row per mount path. Boot and system volumes are critical:
// checked and fixed.
#pragma once

#include <QTreeWidgetItem>

#include "sup++/win/y_volume.h"

class YVolumeItem : public QTreeWidgetItem {
 public:
  YVolumeItem(QTreeWidget* view, const TQ::YVolume& volume);
  ~YVolumeItem() override;

  bool IsCritical() const;
  const TQ::YVolume& GetVolume() const { return m_volume; }

 private:
  TQ::YVolume m_volume;
};
