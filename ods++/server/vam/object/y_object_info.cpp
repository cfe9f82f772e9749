/*
 * Puts catalogue records into their default state: each constructor runs its own class's Reset,
 * and the derived Reset runs the base one first, so that its own values, such as restore order
 * 7500 over 15000, are the ones that stay.
 */
#include "ods++/server/vam/object/y_object_info.h"

YObjectInfoBase::YObjectInfoBase() : YObjectInfoBase("YObjectInfoBase") {}

YObjectInfoBase::YObjectInfoBase(const char* classTag) : TQ::YBase(classTag, true) {
  // Qualified because a constructor cannot reach a derived Reset: the derived fields do not exist
  // yet.
  YObjectInfoBase::Reset();
}

YObjectInfoBase::~YObjectInfoBase() {}

void YObjectInfoBase::Reset() {
  m_objectFlags = 0;
  m_className = "";
  m_displayName = "";
  m_alternateNames.clear();
  m_defaultSize = 0;
  m_streamCount = 1;
  m_allowFileFailures = false;
  m_restoreOrder = 15000;
  m_subclassId = 0;
  m_classId = OBJINFO_CLASS_OBJECT;
  m_children.clear();
}

YObjectInfo::YObjectInfo() : YObjectInfoBase("YObjectInfo") { YObjectInfo::Reset(); }

YObjectInfo::~YObjectInfo() {}

void YObjectInfo::Reset() {
  YObjectInfoBase::Reset();
  m_writerId.Clear();
  m_classId = OBJINFO_CLASS_OBJECT;
  m_containerMode = 0;
  m_perObjectSnapshot = 0;
  m_restoreOrder = 7500;
  m_writerInstanceName = "";
}
