// One snapshot writer instance seen in a job: its identity, restore
// method, backup schema, exclude files and components. Built by the
// snapshot manager from the writer metadata (or the backup components
// document on restore), then shared read-only.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>

#include "ods++/server/vam/vss/vss_com.h"
#include "ods++/server/vam/vss/vss_component.h"
#include "ods++/server/vam/vss/vss_file_descriptor.h"
#include "platform/vss_requester.h"
#include "sup++/core/y_base.h"
#include "sup++/text/y_string.h"
#include "sup++/trace/y_log_base.h"
#include "sup++/win/y_win_guid.h"

class YWriter : public TQ::YBase {
 public:
  YWriter(const TQ::YWinUtil::YWinGuid& writerId, const TQ::YWinUtil::YWinGuid& instanceId,
          const TQ::YString& writerName);
  ~YWriter() override {}

  // Restore method, instance name (when the metadata offers its extended
  // form) and backup schema. Throws TQ::YError (CRITICAL, the HRESULT, COM).
  void Initialize(platform::IVssExamineWriterMetadata* metadata);
  // Excludes and components from the metadata. An exclude whose descriptor
  // fails with Win32 error 5 or 123 or status 205 is left out; other
  // errors pass on.
  void InitializeComponentsForBackup(platform::IVssExamineWriterMetadata* metadata);
  // Components only (no files are looked at).
  void InitializeComponentsForListing(platform::IVssExamineWriterMetadata* metadata);
  // The components the document holds for this writer, in place of the
  // list (behind it for the Exchange writer).
  void InitializeComponentsForRestore(YComPtr<platform::IVssWriterComponentsExt> components);

  // The first component of that name (byte for byte) / full path (without
  // case). Throws TQ::YError (VAM_EXC, 5124) when there is none.
  std::shared_ptr<YComponent> FindComponentByName(const TQ::YString& name) const;
  std::shared_ptr<YComponent> FindComponentByFullPath(const TQ::YString& fullPath) const;

  TQ::YString m_writerName;
  TQ::YString m_restoreService;
  TQ::YString m_userRestoreProcedure;
  TQ::YString m_instanceName;
  TQ::YWinUtil::YWinGuid m_writerId;
  TQ::YWinUtil::YWinGuid m_instanceId;
  uint32_t m_includeCount = 0;
  uint32_t m_excludeCount = 0;
  uint32_t m_componentCount = 0;
  std::list<std::shared_ptr<YComponent>> m_components;
  std::list<std::shared_ptr<YVssFileDescriptor>> m_excludes;
  uint32_t m_writerRestoreCondition = 0;
  uint32_t m_restoreMethod = 0;
  uint32_t m_alternateMappingCount = 0;
  uint32_t m_backupSchema = 0;
  bool m_rebootRequired = false;

 private:
  // Appends a component per index of the metadata, each made by initialize.
  void AddComponents(platform::IVssExamineWriterMetadata* metadata, const char* function,
                     void (YComponent::*initialize)(const YWriter&, platform::IVssWMComponent*));
};

// The writer dump as trace entries (see DumpComponent).
void DumpWriter(const YWriter& writer, const std::function<void(const TQ::YString&)>& emit);
TQ::YLogBase& operator<<(TQ::YLogBase& log, const YWriter& writer);
TQ::YLogBase& operator<<(TQ::YLogBase& log, std::shared_ptr<YWriter> writer);
