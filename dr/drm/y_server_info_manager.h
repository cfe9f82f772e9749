// The disaster recovery manager's working object: fills a server-info
// model from the running system, writes it as the server-info document
// (an element of another document, a string or a file) and reads it back,
// and tells whether the machine can start on virtual hardware. It keeps no
// state between calls.
#pragma once

#include <tinyxml.h>

#include <cstdint>

#include "dr/drm/y_info_managers.h"
#include "dr/drm/y_server_info_context.h"
#include "sup++/core/y_base.h"
#include "sup++/text/y_string.h"

namespace TQ {
namespace DR {

class YServerInfoManager : public YBase {
 public:
  enum P2V_STATUS : uint32_t { P2V_OK = 0, P2V_ERROR = 1, P2V_UNSUPPORTED = 2 };
  enum VM_TYPE : uint32_t { VM_NONE = 0, VM_VMWARE = 1, VM_HYPERV = 2 };

  YServerInfoManager();
  // The part managers hold their owner: a copy makes its own.
  YServerInfoManager(const YServerInfoManager& other);
  YServerInfoManager& operator=(const YServerInfoManager&) { return *this; }
  ~YServerInfoManager() override;

  // Adds the system's disks, fixed volumes and packs, drops the removable
  // ones, then sets system root, boot path and P2V status.
  void LoadFromSystem(YServerInfoContext& model) const;
  // The running system's model into the file at path (file form).
  void Backup(const YString& path) const;

  P2V_STATUS CheckP2VStatus() const;
  // Any value but OK and UNSUPPORTED gives "ERROR".
  YString P2VStatusString(P2V_STATUS status) const;

  // Appends the serverInfo element as the parent's last child; nothing
  // when a step fails.
  void SaveToXmlNode(const YServerInfoContext& model, TiXmlElement* parent) const;
  // Declaration and root; a tab per depth and LF line breaks.
  YString SaveAsXmlString(const YServerInfoContext& model) const;
  // Declaration and root; four blanks per depth and CR LF line breaks,
  // the missing folders of the path made first.
  void SaveAsXmlFile(const YServerInfoContext& model, const YString& path) const;
  // The document's first element, whatever its name, added to the model.
  void LoadFromXmlDoc(YServerInfoContext& model, const TiXmlDocument& document) const;
  void LoadFromXmlString(YServerInfoContext& model, const YString& text) const;
  void LoadFromXmlFile(YServerInfoContext& model, const YString& path) const;

  // Rebuilds every selected, boot and system source volume of the context
  // with its disk, then their mount points, saves the source system root
  // in the configuration and makes sure a boot drive letter is set. A
  // failing boot or system volume ends it with its error; other failures
  // are traced and the restore goes on. No source volume: (CRITICAL, 36).
  void RestoreServerInfo(YServerInfoRecoveryContext& context) const;
  void RestoreVolume(YServerInfoRecoveryContext& context, const YVolume& volume) const;
  void RestoreVolumeMountPoints(YServerInfoRecoveryContext& context, const YVolume& volume) const;

  // After the agent restored the volumes' contents: the restored system's
  // mounted devices point at the new dynamic volumes, the disk import runs
  // once at the next start, and the storage drivers of the virtual machine
  // start at boot. The first failing step ends it with its error.
  void FinalizeRestore(YServerInfoRecoveryContext& context) const;
  // The kind of machine WMI describes; a sample without a root:
  // (CRITICAL, 176).
  VM_TYPE GetVMType() const;
  // On a virtual machine, the start values of its storage drivers set to
  // boot start in the restored SYSTEM hive, which is unloaded again before
  // any error leaves; a physical machine's hive is not touched.
  void ProcessDriverKeys(YServerInfoRecoveryContext& context) const;

  // The part managers, for one another.
  const YVolumeInfoManager& GetVolumeInfoManager() const { return m_volumeManager; }
  const YDiskInfoManager& GetDiskInfoManager() const { return m_diskManager; }
  const YLdmInfoManager& GetLdmInfoManager() const { return m_ldmManager; }

 private:
  void OutputVamObjectsToXml(const YServerInfoContext& model, TiXmlElement* serverInfo) const;
  // The document of the model, printed with the given indent and break.
  YString PrintDocument(const YServerInfoContext& model, const char* indent,
                        const char* lineBreak) const;

  YVolumeInfoManager m_volumeManager;
  YDiskInfoManager m_diskManager;
  YLdmInfoManager m_ldmManager;
};

}  // namespace DR
}  // namespace TQ
