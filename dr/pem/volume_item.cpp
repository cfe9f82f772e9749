/*
 * Fills a row of the volume tree from a volume and keeps its own copy, which the page later hands
 * to the recovery context. The constructor sets texts, tick and flags once; the page may change
 * the tick and flags afterwards.
 */
#include "dr/pem/volume_item.h"

#include "dr/pem/pem_catalogue.h"
#include "sup++/util/util_display.h"
#include "ui/gui/gui_catalogue.h"

namespace {

QString Text(const TQ::YString& text) { return QString::fromUtf8(text.c_str()); }

uint32_t RoleText(const TQ::YVolume& volume) {
  // Tested first, or a volume with both roles would be shown as a boot volume only.
  if (volume.IsBoot() && volume.IsSystem()) return PEM_BOOT_AND_SYSTEM;
  if (volume.IsBoot()) return PEM_BOOT;
  if (volume.IsSystem()) return PEM_SYSTEM;
  return PEM_NOT_CRITICAL;
}

}  // namespace

YVolumeItem::YVolumeItem(QTreeWidget* view, const TQ::YVolume& volume)
    : QTreeWidgetItem(view, 0), m_volume(volume) {
  const TQ::YString label = m_volume.GetLabel();
  setText(0, label.empty() ? GuiText(PEM_NO_LABEL) : Text(label));
  setText(1, Text(m_volume.GetVolumeTypeString()) + "," + Text(m_volume.GetFsType()));
  setText(2, Text(TQ::YUtil::ConvertToDisplaySize(m_volume.GetVolumeSize())));
  setText(3, GuiText(RoleText(m_volume)));
  setCheckState(0, Qt::Checked);
  // Without flags the user cannot change the tick, though code still can.
  setFlags(IsCritical() ? Qt::NoItemFlags
                        : Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
  for (uint32_t i = 0; i < m_volume.GetMountPathCount(); ++i) {
    auto* path = new QTreeWidgetItem(this);
    path->setText(0, Text(m_volume.GetMountPath(i).first));
  }
}

YVolumeItem::~YVolumeItem() {}

bool YVolumeItem::IsCritical() const { return m_volume.IsBoot() || m_volume.IsSystem(); }
