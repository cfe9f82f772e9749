// Catalogue records: one per kind of backup object, shared by every object
// made from it. Built once by the class factory and never changed, so any
// thread reads them without a lock.
#pragma once

#include <cstdint>
#include <list>
#include <memory>

#include "sup++/core/y_base.h"
#include "sup++/text/y_string.h"
#include "sup++/win/y_win_guid.h"

class YObjectInfo;

class YObjectInfoBase : public TQ::YBase {
 public:
  YObjectInfoBase();
  ~YObjectInfoBase() override;
  virtual void Reset();

  TQ::YString m_displayName;
  std::list<TQ::YString> m_alternateNames;
  uint32_t m_objectFlags;
  uint16_t m_subclassId;
  uint32_t m_classId;
  uint32_t m_restoreOrder;
  TQ::YString m_className;
  bool m_allowFileFailures;
  uint32_t m_streamCount;
  uint64_t m_defaultSize;
  std::list<std::shared_ptr<YObjectInfo>> m_children;

 protected:
  explicit YObjectInfoBase(const char* classTag);
};

class YObjectInfo : public YObjectInfoBase {
 public:
  YObjectInfo();
  ~YObjectInfo() override;
  void Reset() override;

  TQ::YWinUtil::YWinGuid m_writerId;
  TQ::YString m_writerInstanceName;
  uint32_t m_containerMode;
  uint32_t m_perObjectSnapshot;
};

// Record flags.
constexpr uint32_t OBJINFO_NEVER_INSTANTIATE = 0x02;
constexpr uint32_t OBJINFO_KEEP_WRITER_ENABLED = 0x08;
constexpr uint32_t OBJINFO_EVENT_LOG = 0x10;
constexpr uint32_t OBJINFO_PIECES_BY_FILE = 0x20;
constexpr uint32_t OBJINFO_CHANGE_JOURNAL = 0x40;

constexpr uint32_t OBJINFO_CLASS_CONTAINER = 1814;
constexpr uint32_t OBJINFO_CLASS_OBJECT = 1815;
