// The change-journal state that the volume agent keeps between backups:
// per journaled volume, the journal read and the USN at which the next
// backup goes on, as the "JournalInfo" element of a backup object's XML:
//
//   <JournalInfo version="1.0">
//     <JournaledVolume volumeGuidPath="\\?\Volume{...}\" usnJournalId="..." nextUsn="..."/>
//   </JournalInfo>
//
// Throws TQ::YError: saving or loading a record without a path or with
// journal id 0, or a version other than "1.0" (CRITICAL, 3022); a number
// attribute absent or not a number (SUP_EXC, 176); construction from a
// volume whose journal data give no valid record (USN, 12011). Used by one
// thread at a time.
#pragma once

#include <cstdint>
#include <list>

#include "sup++/core/y_base.h"
#include "sup++/text/y_string.h"
#include "sup++/win/y_usn_journal.h"
#include "sup++/win/y_volume.h"

class TiXmlElement;

class YVamOfsJournaledVolumeInfo : public TQ::YBase {
 public:
  YVamOfsJournaledVolumeInfo();
  YVamOfsJournaledVolumeInfo(const TQ::YVolume& volume,
                             const TQ::YUsnJournal::UsnJournalData& data);
  YVamOfsJournaledVolumeInfo(const YVamOfsJournaledVolumeInfo& other);
  YVamOfsJournaledVolumeInfo& operator=(const YVamOfsJournaledVolumeInfo& other);
  ~YVamOfsJournaledVolumeInfo() override {}

  // Takes the volume's GUID path and the journal's id, first and next USN;
  // IsValid's answer.
  bool Initialize(const TQ::YVolume& volume, const TQ::YUsnJournal::UsnJournalData& data);
  // A path and a journal id; traces at CRITICAL what is missing.
  bool IsValid() const;
  // The three attributes of a "JournaledVolume" element.
  void SaveToXml(TiXmlElement& element) const;
  void LoadFromXml(const TiXmlElement& element);

  TQ::YString m_volumeGuidPath;
  uint64_t m_usnJournalId;
  int64_t m_firstUsn;  // never stored
  int64_t m_nextUsn;
};

class YVamUsnJournalInfo : public TQ::YBase {
 public:
  YVamUsnJournalInfo();
  YVamUsnJournalInfo(const YVamUsnJournalInfo& other);
  YVamUsnJournalInfo& operator=(const YVamUsnJournalInfo& other);
  ~YVamUsnJournalInfo() override {}

  // Appends a "JournalInfo" element with every record to parent; a record
  // that is not valid throws and leaves parent as it was.
  void SaveToXmlNode(TiXmlElement* parent) const;
  // Appends the records of parent's first "JournalInfo" child (none: a
  // trace line, nothing added). Records before a bad one stay.
  void LoadFromXmlNode(const TiXmlElement* parent);

  std::list<YVamOfsJournaledVolumeInfo> m_volumes;
};
