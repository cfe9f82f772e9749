// One component of the Hyper-V writer: a virtual machine, or the host's
// hypervisor metadata. It takes a snapshot of its own after pinning the
// cluster shared volumes its files lie on, keeps the machines'
// registration files out of the file backup, warns of a machine backed up
// from its saved state, and at restore refuses to overwrite a machine that
// still exists on the host.
//
// No lock of its own: it runs on the job's threads as every writer object.
#pragma once

#include <memory>

#include "ods++/server/vam/vss/vss_object.h"

class YHyperVObject : public YVssObject {
 public:
  YHyperVObject(const std::shared_ptr<YObject>& parent, const std::shared_ptr<YObjectInfo>& info);
  ~YHyperVObject() override;

  // Pins the components' shared volumes, resolves mount points again and
  // fills its own snapshot set (under a task), then the base open. Throws
  // what the service checks, the writer look-up, the pinning and the
  // job's cancellation throw.
  TQ::YGuid BackupOpen(const Context& context, const TQ::YGuid& id, const TQ::YString& first,
                       const TQ::YString& second) override;
  // The base close, then every pinned shared volume released.
  void BackupClose(const Context& context) override;
  void BackupInitialize(const Context& context) override;
  // In a restore job: the component of the selection bound in place of
  // the listing's; TQ::YError (CRITICAL, 36) while the machine still
  // exists on the host.
  void AddComponents(const Context& context) override;
  // Without a task the descriptors on the cluster storage are left out.
  void AddComponentIncludes(const Context& context,
                            const std::shared_ptr<YComponent>& component) override;
  // The context's own manager under a task, the job's otherwise.
  YVssManager& VssMgr(const Context& context) override;

 private:
  void AddRegistrationFileExcludes(const Context& context);
  // Saved-state warnings, the open trace lines and the pinning of each
  // bound component.
  void OpenComponents(const Context& context, bool pinSharedVolumes);
  // The selection's component name from the parent container's object
  // XML; empty when it names none.
  TQ::YString SelectionComponentName(const Context& context);
  // TQ::YError (CRITICAL, 36) when a child of the parent container is
  // still bound to a component of that name.
  void CheckOverwrite(const TQ::YString& componentName);
};
