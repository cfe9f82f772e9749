#include "sup/winext/win_ext_adapter.h"

#include <cstring>
#include <vector>

#include "platform/net.h"
#include "sup/core/memory.h"
#include "sup/core/status.h"
#include "sup/text/formatter.h"
#include "sup/winext/win_ext_error.h"

namespace {

void CopyText(char* dst, size_t size, const std::string& src) {
  size_t n = src.size() < size - 1 ? src.size() : size - 1;
  memcpy(dst, src.data(), n);
  dst[n] = 0;
}

void Dotted(char (&out)[16], const uint8_t* a) {
  Txtsnprintf(out, sizeof out, "%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
}

}  // namespace

uint32_t SvcExtGetAdaptersInfo(_tagSYSADAPTER** out) {
  if (out == nullptr) return SVC_BAD_ARGUMENT;
  *out = nullptr;
  std::vector<platform::HostAdapter> adapters;
  uint32_t error = platform::Net()->ListAdapters(&adapters);
  if (error != 0) return SvcExtMapOsError(error, SVC_OS_FAILURE);
  if (adapters.empty()) return SVC_OK;

  size_t entries = 0;
  for (const platform::HostAdapter& adapter : adapters) entries += adapter.addresses.size();
  const size_t size =
      adapters.size() * sizeof(_tagSYSADAPTER) + entries * sizeof(_tagSYSADAPTER_ADDRESS);
  void* block = nullptr;
  uint32_t status = SvcAllocateMemory(static_cast<uint32_t>(size), 0, "Sup: Adapter info", &block);
  if (status != SVC_OK) return status;

  // Adapter records first, then every address entry, all in the one block.
  _tagSYSADAPTER* records = static_cast<_tagSYSADAPTER*>(block);
  _tagSYSADAPTER_ADDRESS* entry =
      reinterpret_cast<_tagSYSADAPTER_ADDRESS*>(records + adapters.size());
  for (size_t i = 0; i < adapters.size(); ++i) {
    const platform::HostAdapter& host = adapters[i];
    _tagSYSADAPTER& record = records[i];
    record.next = i + 1 < adapters.size() ? &records[i + 1] : nullptr;
    record.index = host.index;
    CopyText(record.name, sizeof record.name, host.name);
    CopyText(record.description, sizeof record.description, host.description);
    record.addresses = host.addresses.empty() ? nullptr : entry;
    for (size_t j = 0; j < host.addresses.size(); ++j, ++entry) {
      entry->next = j + 1 < host.addresses.size() ? entry + 1 : nullptr;
      Dotted(entry->address, host.addresses[j].address);
      Dotted(entry->mask, host.addresses[j].mask);
    }
  }
  *out = records;
  return SVC_OK;
}
