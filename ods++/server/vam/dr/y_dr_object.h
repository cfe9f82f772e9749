// The disaster-recovery object: carries the machine's server-info model in
// its object XML and the driver-store packages of its bus, network, port
// and storage-adapter devices as files, so that a bare-metal recovery can
// rebuild the disks and start on other hardware.
//
// It restores only in the recovery environment: every file below the boot
// volume, then the close writes "ServerInfo\serverinfo.xml" there for the
// recovery wizard, loads every ".inf" below the boot volume's "Drivers"
// folder with drvload and holds on until the wizard has taken the file.
#pragma once

#include <cstdint>
#include <memory>

#include "ods++/server/vam/object/win/y_object.h"

class YDrObject : public YObject {
 public:
  YDrObject(const std::shared_ptr<YObject>& parent, const std::shared_ptr<YObjectInfo>& info)
      : YObject(parent, info) {}
  ~YDrObject() override {}

  // Before every other object, so the drivers are there for them.
  uint32_t GetRestoreOrder() override { return 1; }
  // Recovery environment only (105 elsewhere): the generic open, then
  // every path redirected below the boot volume, and no file let into its
  // "Drivers" folder, whose drivers the close loads.
  void RestoreOpen(const Context& context, const TQ::YString& objectName,
                   const TQ::YString& objectXml) override;
  // Bit 2 of status, the generic close, the server-info file, the drivers,
  // then the wait for the wizard. An object XML without serverInfo is
  // (CRITICAL, 64) before anything is written.
  void RestoreClose_Successful(const Context& context, uint32_t& status) override;
  Context CreateObjectContext(YJobContextBase* job) override;
  // Driver files are backed up without their hard links.
  void BackupFile(const Context& context, const Descriptor& descriptor, const TQ::YString& path,
                  const uint64_t& size, uint32_t attributes, bool root) override;
  // The generic object XML, then the serverInfo element as the root's last
  // child.
  void PopulateObjectXml(const Context& context) override;
  // Collects the model and the driver files, then the generic step.
  void BackupInitialize(const Context& context) override;

 private:
  // drvload of every ".inf" below the boot volume's "Drivers" folder; a
  // failure is traced and the next one loads.
  void LoadDrivers(const TQ::YString& boot);
};
