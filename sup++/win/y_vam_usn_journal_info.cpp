/*
 * Carries change-journal state between a live volume and a backup object's XML. A record is filled
 * either from a YVolume with its journal data or from a "JournaledVolume" element, and IsValid is
 * the common gate: both the constructor that takes a volume and the list's save and load refuse a
 * record that fails it. The list class owns its records by value and wraps them in one versioned
 * "JournalInfo" element. Save and load must agree on attribute names and on the unsigned form of
 * the USN.
 */
#include "sup++/win/y_vam_usn_journal_info.h"

#include <tinyxml.h>

#include <string>
#include <typeinfo>

#include "sup++/core/y_raise.h"
#include "sup++/util/number_string.h"
#include "sup++/win/class_trace.h"
#include "sup/core/machine_info.h"

namespace {

const char kFile[] = "ods++\\server\\vam\\object\\win\\YVamUsnJournalInfo";
constexpr uint32_t kBadState = 3022;
constexpr uint32_t kBadVolumeInfo = 12011;

// Takes the line and function from the caller, so that the error points at the failed check and
// not at this helper.
[[noreturn]] void BadState(uint32_t line, const char* function, const char* info) {
  TQ::YRaiseInfo(CRITICAL, kBadState, TQ::YERROR_KIND_STATUS, line, kFile, function, info);
}

// An attribute's text; empty when absent.
TQ::YString Text(const TiXmlElement& element, const char* name) {
  // TinyXML returns a null pointer for an attribute that is not there, so the pointer is tested
  // before a string is built from it.
  const char* text = element.Attribute(name);
  return TQ::YString(text ? text : "");
}

}  // namespace

// Journal id 0 stands for "not set", so a record made this way fails IsValid until Initialize or
// LoadFromXml fills it.
YVamOfsJournaledVolumeInfo::YVamOfsJournaledVolumeInfo()
    : TQ::YBase("YVamOfsJournaledVolumeInfo", true),
      m_usnJournalId(0),
      m_firstUsn(0),
      m_nextUsn(0) {}

YVamOfsJournaledVolumeInfo::YVamOfsJournaledVolumeInfo(const TQ::YVolume& volume,
                                                       const TQ::YUsnJournal::UsnJournalData& data)
    : YVamOfsJournaledVolumeInfo() {
  // The delegated constructor has already finished here, so the object counts as constructed and
  // its destructor runs when this throws.
  if (!Initialize(volume, data))
    TQ::YRaiseInfo(
        USN, kBadVolumeInfo, TQ::YERROR_KIND_STATUS, __LINE__, kFile,
        "YVamOfsJournaledVolumeInfo::YVamOfsJournaledVolumeInfo",
        (std::string("Journaled volume info is invalid: ") + volume.GetDriveLetterPath().c_str())
            .c_str());
}

YVamOfsJournaledVolumeInfo::YVamOfsJournaledVolumeInfo(const YVamOfsJournaledVolumeInfo& other)
    : TQ::YBase(other),
      m_volumeGuidPath(other.m_volumeGuidPath),
      m_usnJournalId(other.m_usnJournalId),
      m_firstUsn(other.m_firstUsn),
      m_nextUsn(other.m_nextUsn) {}

// Copies the four fields but not the YBase part. A new field has to be added here and in the copy
// constructor.
YVamOfsJournaledVolumeInfo& YVamOfsJournaledVolumeInfo::operator=(
    const YVamOfsJournaledVolumeInfo& other) {
  m_volumeGuidPath = other.m_volumeGuidPath;
  m_usnJournalId = other.m_usnJournalId;
  m_firstUsn = other.m_firstUsn;
  m_nextUsn = other.m_nextUsn;
  return *this;
}

// The fields are overwritten before the check, so a false result leaves the rejected values in the
// record.
bool YVamOfsJournaledVolumeInfo::Initialize(const TQ::YVolume& volume,
                                            const TQ::YUsnJournal::UsnJournalData& data) {
  m_volumeGuidPath = volume.GetGuidPath();
  m_usnJournalId = data.UsnJournalID;
  m_firstUsn = data.FirstUsn;
  m_nextUsn = data.NextUsn;
  return IsValid();
}

bool YVamOfsJournaledVolumeInfo::IsValid() const {
  // typeid on a polymorphic object gives its dynamic type, so a derived class is traced under its
  // own name.
  const std::string prefix = TQ::YUtil::GetClassNameFromTypeInfo(typeid(*this)).c_str();
  if (m_volumeGuidPath.empty()) {
    TQ::ClassTrace(CRITICAL, prefix.c_str(),
                   "YVamOfsJournaledVolumeInfo::m_volumeGuidPath is empty");
    return false;
  }
  // The USNs are not examined: a record with a path, id 5 and next USN 0 is valid.
  if (m_usnJournalId == 0) {
    TQ::ClassTrace(CRITICAL, prefix.c_str(),
                   std::string("YVamOfsJournaledVolumeInfo::m_usnJournalId is not set: ") +
                       m_volumeGuidPath.c_str());
    return false;
  }
  return true;
}

void YVamOfsJournaledVolumeInfo::SaveToXml(TiXmlElement& element) const {
  element.SetAttribute("volumeGuidPath", m_volumeGuidPath.c_str());
  // Written as text because TinyXML's integer overload of SetAttribute takes an int, which can't
  // hold a 64-bit id.
  element.SetAttribute("usnJournalId", std::to_string(m_usnJournalId).c_str());
  // The USN goes out unsigned, as it is read back.
  element.SetAttribute("nextUsn", std::to_string(uint64_t(m_nextUsn)).c_str());
}

// Leaves m_firstUsn alone, as the XML has no such attribute. The fields are set in turn, so a
// number that throws leaves the earlier ones changed.
void YVamOfsJournaledVolumeInfo::LoadFromXml(const TiXmlElement& element) {
  m_volumeGuidPath = Text(element, "volumeGuidPath");
  m_usnJournalId = TQ::YUtil::StringToNumber<uint64_t>(Text(element, "usnJournalId"));
  // The cast undoes the unsigned form used by SaveToXml: -1 is written as 18446744073709551615 and
  // comes back as -1.
  m_nextUsn = int64_t(TQ::YUtil::StringToNumber<uint64_t>(Text(element, "nextUsn")));
}

YVamUsnJournalInfo::YVamUsnJournalInfo() : TQ::YBase("YVamUsnJournalInfo", true) {}

YVamUsnJournalInfo::YVamUsnJournalInfo(const YVamUsnJournalInfo& other)
    : TQ::YBase(other), m_volumes(other.m_volumes) {}

YVamUsnJournalInfo& YVamUsnJournalInfo::operator=(const YVamUsnJournalInfo& other) {
  if (this != &other) m_volumes = other.m_volumes;
  return *this;
}

void YVamUsnJournalInfo::SaveToXmlNode(TiXmlElement* parent) const {
  TiXmlElement info("JournalInfo");
  info.SetAttribute("version", "1.0");
  for (const YVamOfsJournaledVolumeInfo& volume : m_volumes) {
    if (!volume.IsValid()) {
      SvcEnterDebugger();
      BadState(__LINE__, "YVamUsnJournalInfo::SaveToXmlNode",
               "Invalid JournaledVolume object found while saving XML");
    }
    TiXmlElement element("JournaledVolume");
    // InsertEndChild stores a copy of the node, so the attributes must be set before it is called.
    // The copy is also why local elements can be used.
    volume.SaveToXml(element);
    info.InsertEndChild(element);
  }
  // Only now, so that a failure above leaves parent as it was.
  parent->InsertEndChild(info);
}

// Does not clear m_volumes first, so loading the same parent twice leaves each record in the list
// twice.
void YVamUsnJournalInfo::LoadFromXmlNode(const TiXmlElement* parent) {
  const TiXmlElement* info = parent->FirstChildElement("JournalInfo");
  if (!info) {
    TQ::ClassTrace(USN_DETAIL, "YVamUsnJournalInfo:", "USN journal state XML not found");
    return;
  }
  const TQ::YString version = Text(*info, "version");
  // The text must match exactly: "1" or "1.00" is refused too.
  if (std::string(version.c_str()) != "1.0")
    BadState(__LINE__, "YVamUsnJournalInfo::LoadFromXmlNode",
             (std::string("USN journal state XML has an unexpected version: ") + version.c_str())
                 .c_str());
  for (const TiXmlElement* element = info->FirstChildElement("JournaledVolume"); element;
       element = element->NextSiblingElement("JournaledVolume")) {
    YVamOfsJournaledVolumeInfo volume;
    volume.LoadFromXml(*element);
    // Checked before push_back, so loading adds no invalid record to the list.
    if (!volume.IsValid())
      BadState(__LINE__, "YVamUsnJournalInfo::LoadFromXmlNode",
               "Invalid JournaledVolume node found while loading XML");
    m_volumes.push_back(volume);
  }
}
