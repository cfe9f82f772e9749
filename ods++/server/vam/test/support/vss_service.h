// The scripted snapshot service of the test machine: writes "vss/" in the
// machine root afresh, and builds the writers from the requester's writer
// metadata as a backup does.
#pragma once

#include <filesystem>
#include <fstream>
#include <list>
#include <memory>
#include <string>

#include "ods++/server/vam/vss/vss_com.h"
#include "ods++/server/vam/vss/vss_writer.h"
#include "platform/vss_requester.h"
#include "sup/test/support/library_machine.h"

// Replaces the fixture: writers.xml and script.ini when given (empty: none),
// and no record of calls.
inline void WriteVssService(const std::string& writers, const std::string& script = "") {
  const std::filesystem::path dir = LibraryMachine::root() / "vss";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  if (!writers.empty()) std::ofstream(dir / "writers.xml") << writers;
  if (!script.empty()) std::ofstream(dir / "script.ini") << script;
  platform::ReloadVssFixture();
}

// The recorded calls that begin with prefix.
inline std::vector<std::string> VssCallsOf(const std::string& prefix) {
  std::vector<std::string> calls;
  for (const std::string& call : platform::VssCalls())
    if (call.rfind(prefix, 0) == 0) calls.push_back(call);
  return calls;
}

// Every writer of the writer metadata, initialised for backup (or for a
// listing), in the order the service reports them.
inline std::list<std::shared_ptr<YWriter>> GatherWriters(platform::IVssBackupComponents* requester,
                                                         bool forBackup = true) {
  std::list<std::shared_ptr<YWriter>> writers;
  uint32_t count = 0;
  VssCheck(requester->GetWriterMetadataCount(&count), __LINE__, __FILE__, "GatherWriters");
  for (uint32_t i = 0; i < count; ++i) {
    GUID instanceId{}, writerId{};
    YComPtr<platform::IVssExamineWriterMetadata> metadata;
    VssCheck(requester->GetWriterMetadata(i, &instanceId, &metadata), __LINE__, __FILE__,
             "GatherWriters");
    platform::BSTR name = nullptr;
    uint32_t usage = 0, source = 0;
    VssCheck(metadata->GetIdentity(&instanceId, &writerId, &name, &usage, &source), __LINE__,
             __FILE__, "GatherWriters");
    auto writer = std::make_shared<YWriter>(writerId, instanceId, TakeBstr(name));
    writer->Initialize(metadata.Get());
    if (forBackup)
      writer->InitializeComponentsForBackup(metadata.Get());
    else
      writer->InitializeComponentsForListing(metadata.Get());
    writers.push_back(writer);
  }
  return writers;
}

// A requester of the fixture for tests that use the writer classes alone.
inline YComPtr<platform::IVssBackupComponents> MakeRequester() {
  YComPtr<platform::IVssBackupComponents> requester;
  platform::CreateVssBackupComponentsInternal(&requester);
  return requester;
}
