// The journal cache (one store per volume pass, so each change is handled
// once) and the journal state written into the object XML.
#include <tinyxml.h>

#include <cstring>
#include <functional>
#include <string>

#include "ods++/server/vam/database/y_vam_database.h"
#include "ods++/server/vam/journal/y_usn_journal_manager.h"
#include "ods++/server/vam/object/win/y_object_context.h"
#include "platform/usn_journal.h"
#include "sup++/core/y_guid.h"
#include "sup++/util/path_util.h"

namespace {

// Reasons that take a name away: their record and the one that leaves the
// name in place are two changes.
constexpr uint32_t kRemovesName =
    platform::USN_REASON_RENAME_OLD_NAME | platform::USN_REASON_FILE_DELETE |
    platform::USN_REASON_HARD_LINK_CHANGE | platform::USN_REASON_REPARSE_POINT_CHANGE;

}  // namespace

void YUsnJournalManager::OpenJournalCache() {
  m_journalCache.Purge(false);
  TQ::YGuid guid;
  guid.Create(0, 0);
  const TQ::YString folder =
      TQ::YUtil::RemoveFileFromPath(m_objectContext->m_fileIndex->GetDatabasePath(), "\\");
  m_journalCache.Path(TQ::YUtil::AppendPathSep(folder, "\\") + guid.GetString() + " - Cache.db");
  m_journalCache.Purge(true);
}

std::string YUsnJournalManager::JournalCacheKey(const TQ::YUsnJournal::UsnRecord& record) {
  // Fixed offsets of the two layouts: file reference, parent, name.
  const bool v3 = record.GetMajorVersion() == 3;
  const size_t width = v3 ? 16 : 8;
  const uint8_t* raw = record.Get();
  const uint8_t* file = raw + 8;
  const uint8_t* parent = file + width;
  const uint8_t* name = raw + (v3 ? 76 : 60);
  const uint16_t nameLength = record.GetFileNameLength();

  std::string key;
  key.reserve(2 * width + nameLength + 1);
  key.append(reinterpret_cast<const char*>(parent), width);
  key.append(reinterpret_cast<const char*>(file), width);
  key.append(reinterpret_cast<const char*>(name), nameLength);
  key.push_back((record.GetReason() & kRemovesName) ? 1 : 0);
  return key;
}

bool YUsnJournalManager::PutToJournalCache(const TQ::YUsnJournal::UsnRecord& record) {
  const std::string key = JournalCacheKey(record);
  std::lock_guard<std::mutex> hold(
      m_journalCacheLocks[std::hash<std::string>()(key) % m_journalCacheLocks.size()]);
  return m_journalCache.Put(key.data(), static_cast<uint32_t>(key.size()), false, false);
}

void YUsnJournalManager::SaveXml() const {
  if (!m_objectContext) return;
  TiXmlElement* root = m_objectContext->m_objectXml.FirstChildElement();
  if (!root) return;
  if (m_fileFailure) root->InsertEndChild(TiXmlElement("DisableThirdPassDueToFileError"));
  m_journalInfo.SaveToXmlNode(root);
}

bool YUsnJournalManager::IsRecordInJournaledVolume(const TQ::YString& path) const {
  for (const TQ::YVolume& volume : m_journaledVolumes)
    if (volume.DoesMountPathExist(path)) return true;
  return false;
}
