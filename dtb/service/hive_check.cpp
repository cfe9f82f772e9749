// The check's pass over the hive maps: a bit whose hive has neither file
// (a crash between the map's commit and the file's creation) is cleared,
// so that the next object with the same record id does not inherit it.
#include <cstring>
#include <memory>

#include "dtb/service/catalog_files.h"
#include "dtb/service/catalog_records.h"
#include "dtb/service/delete_property.h"
#include "dtb/service/hives.h"

uint32_t PrvCheckHiveMaps(uint32_t* repairs) {
  std::unique_ptr<_tagDTBPROPREC> record(new _tagDTBPROPREC());
  _tagDTBREQUEST request = {};
  return PrvWalkRecords(DTB_FILE_PROPERTIES, record.get(), [&](uint32_t number) -> uint32_t {
    if (record->magic != DTB_PROPREC_MAGIC || record->propertyId != DTB_HIVE_MAP_PROPERTY) return 0;
    uint8_t* bits = record->value;
    bool changed = false, empty = true;
    for (uint32_t hive = 0; hive <= DTB_HIVE_LAST; ++hive) {
      const uint8_t bit = static_cast<uint8_t>(1u << (hive % 8));
      if (!(bits[hive / 8] & bit)) continue;
      if (PrvHiveFileExists(&record->objectId, hive)) {
        empty = false;
        continue;
      }
      bits[hive / 8] &= static_cast<uint8_t>(~bit);
      changed = true;
    }
    if (!changed) return 0;
    ++*repairs;
    if (empty) return PrvDeletePropertyRecord(&request, &record->objectId, DTB_HIVE_MAP_PROPERTY);
    return DtbClsWritePropertyRecord(&request, number, record.get());
  });
}
