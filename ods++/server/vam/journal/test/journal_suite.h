// A test object's contexts on a machine of folder drives whose journals
// the tests change: C: and D: journaled, E: FAT32, F: without a journal,
// the file indexes and journal caches on G:. The job's snapshot time is
// the test's; the object XML of a last backup is built from rules and a
// journal state.
#pragma once

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "ods++/server/vam/core/win/y_job_context.h"
#include "ods++/server/vam/journal/y_usn_journal_manager.h"
#include "ods++/server/vam/object/win/y_object_context.h"
#include "platform/clock.h"
#include "platform/machine.h"
#include "platform/usn_journal.h"
#include "sup++/core/y_raise.h"
#include "sup++/win/y_usn_journal.h"
#include "sup/test/support/trace_capture.h"
#include "support/object_tree.h"
#include "support/vam_suite.h"

namespace J = TQ::YUsnJournal;

// A snapshot set whose creation time a test chooses; none gives 64.
class TestVss : public YVssManager {
 public:
  int64_t GetVolumeSnapCreationTime(const TQ::YString& volume) const override {
    if (!time)
      TQ::YRaiseInfo(CRITICAL, 64, TQ::YERROR_KIND_STATUS, __LINE__, "test", "test",
                     "not found in creation time map");
    return *time;
  }
  std::optional<int64_t> time;
};

class TestJob : public YJobContext {
 public:
  TestJob() : YJobContext(nullptr, INIT_LEVEL_BACKUP) {}
  YVssManager& VssMgr() override { return vss; }
  TestVss vss;
};

// A raw record of the version with the given references, reason and name.
inline std::vector<uint8_t> Record(uint16_t version, uint64_t file, uint64_t parent,
                                   uint32_t reason, const std::u16string& name) {
  const bool v3 = version == 3;
  const size_t fixed = v3 ? platform::kUsnRecordV3Fixed : platform::kUsnRecordV2Fixed;
  std::vector<uint8_t> raw((fixed + name.size() * 2 + 7) & ~size_t(7), 0);
  auto put = [&](size_t at, const void* value, size_t size) { std::memcpy(&raw[at], value, size); };
  const uint32_t length = raw.size();
  const uint16_t nameLength = name.size() * 2;
  put(0, &length, 4);
  put(4, &version, 2);
  put(8, &file, 8);
  put(v3 ? 24 : 16, &parent, 8);
  put(v3 ? 56 : 40, &reason, 4);
  put(v3 ? 72 : 56, &nameLength, 2);
  const uint16_t offset = fixed;
  put(v3 ? 74 : 58, &offset, 2);
  put(fixed, name.data(), nameLength);
  return raw;
}

// The protected steps, the live volume read in place of its snapshot, and
// what the passes hand to the object and the server recorded in place of
// doing it.
class Manager : public YUsnJournalManager {
 public:
  struct Call {
    std::string what;  // "backup", "remove", "excluded", "removed"
    std::string path;
    bool isDirectory;
    bool operator<(const Call& other) const {
      return std::tie(what, path, isDirectory) <
             std::tie(other.what, other.path, other.isDirectory);
    }
    bool operator==(const Call& other) const { return !(*this < other) && !(other < *this); }
  };

  friend void PrintTo(const Call& call, std::ostream* out) {
    *out << call.what << " " << call.path << (call.isDirectory ? " (folder)" : "");
  }

  using YUsnJournalManager::DeinitializeJournalQueue;
  using YUsnJournalManager::GetJournaledVolumeInfo;
  using YUsnJournalManager::GetNextUsnToBackup;
  using YUsnJournalManager::InitializeJournalQueue;
  using YUsnJournalManager::JournalCacheKey;
  using YUsnJournalManager::OpenJournalCache;
  using YUsnJournalManager::PutToJournalCache;
  using YUsnJournalManager::QueueChangeRecord;
  const YVamUsnJournalInfo& JournalInfo() const { return m_journalInfo; }
  const TQ::YKeyStore& Cache() const { return m_journalCache; }
  using YUsnJournalManager::RecordEntry;
  TQ::YQueue<RecordEntry>& Queue() { return m_recordQueue; }

  // In call order; several workers append at once.
  std::vector<Call> Calls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
  }
  std::multiset<Call> CallSet() const {
    const std::vector<Call> calls = Calls();
    return std::multiset<Call>(calls.begin(), calls.end());
  }
  // Called before a path is backed up; may throw.
  std::function<void(const std::string&)> beforeBackup;

 protected:
  TQ::YString GetSnapPath(const TQ::YString& path) const override { return path; }
  void ProcessModifiedFile(const std::shared_ptr<TQ::YFileDescriptor>&,
                           const TQ::YString& path) const override {
    if (beforeBackup) beforeBackup(path.c_str());
    Record({"backup", Live(path), false});
  }
  void ProcessRemovedFile(const std::shared_ptr<TQ::YFileDescriptor>&, const TQ::YString& path,
                          bool isDirectory) const override {
    Record({"remove", Live(path), isDirectory});
  }
  void SignalFileExcluded(const TQ::YString& path) const override {
    Record({"excluded", path.c_str(), false});
  }
  void SignalFileRemoved(const std::shared_ptr<YHeaderGroupContext>&, const TQ::YString& path,
                         bool isDirectory) const override {
    Record({"removed", path.c_str(), isDirectory});
  }
  TQ::YString GetOriginalPath(const TQ::YString& path) const override { return Live(path).c_str(); }

 private:
  // A volume GUID path's form on its drive letter, for readable calls.
  static std::string Live(const TQ::YString& path) {
    std::string text = path.c_str();
    for (char letter : {'C', 'D'}) {
      std::string guid =
          TQ::YVolume(TQ::YString((std::string(1, letter) + ":\\").c_str())).GetGuidPath().c_str();
      if (!guid.empty() && guid.back() == '\\') guid.pop_back();
      if (text.compare(0, guid.size(), guid) == 0)
        text = std::string(1, letter) + ":" + text.substr(guid.size());
    }
    return text;
  }
  void Record(const Call& call) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(call);
  }
  mutable std::mutex m_mutex;
  mutable std::vector<Call> m_calls;
};

struct Rule {
  const char* directory;
  const char* spec;
  bool exclude;
};

class JournalSuite : public VamSuite {
 protected:
  void SetUp() override {
    VamSuite::SetUp();
    const std::filesystem::path root = LibraryMachine::root();
    for (const char* dir : {"C/data/sub", "C/other", "D/data", "E/data", "F/data", "G/index"})
      std::filesystem::create_directories(root / dir);
    std::ofstream(root / "machine.ini", std::ios::trunc)
        << "[windows]\nmajor=6\nminor=1\n[drives]\nC=C\nD=D\nE=E\nF=F\nG=G\n[volume:E]\nfs=FAT32\n"
           "[volume:F]\njournal=no\n";
    platform::ReloadMachine();
    WriteConfiguration("");
    // File indexes and caches on a drive of their own, so that only the
    // tests change the journaled drives.
    SvcSetPathMap(PATHDATABASE, "G:\\index");
    object_ = MakeChild(nullptr, "Files");
  }
  void TearDown() override {
    platform::StopTestClock();
    contexts_.clear();
    object_->Deinitialize();
    VamSuite::TearDown();
  }

  std::shared_ptr<YObjectContext> Context(const std::vector<Rule>& rules,
                                          const std::string& objectXml = "") {
    auto context = std::make_shared<YObjectContext>(object_, &job_);
    FreshFileIndex(*context, "index" + std::to_string(++indexes_));
    for (const Rule& r : rules)
      context->m_pathFilter.Add(
          std::make_shared<TQ::YFileDescriptor>(r.directory, r.spec, true, false), r.exclude,
          TQ::YNullable<bool>());
    if (!objectXml.empty()) context->m_objectXml.Parse(objectXml.c_str());
    // A manager keeps its context by pointer: the test keeps them all.
    contexts_.push_back(context);
    return context;
  }

  // The object XML a backup with these rules and that journal state left.
  static std::string LastXml(const std::vector<Rule>& rules, const std::string& journal,
                             const std::string& extra = "") {
    TiXmlDocument doc;
    TiXmlElement* root = doc.InsertEndChild(TiXmlElement("Object"))->ToElement();
    TiXmlElement* includes = root->InsertEndChild(TiXmlElement("Includes"))->ToElement();
    TiXmlElement* excludes = root->InsertEndChild(TiXmlElement("Excludes"))->ToElement();
    for (const Rule& r : rules)
      TQ::YFileDescriptor(r.directory, r.spec, true, false)
          .SaveToXmlNode(r.exclude ? excludes : includes);
    TiXmlPrinter printer;
    doc.Accept(&printer);
    std::string text = printer.CStr();
    text.insert(text.rfind("</Object>"), journal + extra);
    return text;
  }

  static std::string Guid(char letter) {
    return TQ::YVolume(TQ::YString((std::string(1, letter) + ":\\").c_str())).GetGuidPath().c_str();
  }
  static TQ::YVolume Volume(char letter) {
    return TQ::YVolume(TQ::YString((std::string(1, letter) + ":\\").c_str()));
  }
  // The journal's data now (a query catches up with the folder).
  static J::UsnJournalData Data(char letter) { return J::GetJournalData(Volume(letter)); }
  static std::string State(char letter, uint64_t id, int64_t next) {
    return "<JournalInfo version=\"1.0\"><JournaledVolume volumeGuidPath=\"" + Guid(letter) +
           "\" usnJournalId=\"" + std::to_string(id) + "\" nextUsn=\"" + std::to_string(next) +
           "\"/></JournalInfo>";
  }
  static std::vector<int64_t> Stamps(char letter, int64_t from,
                                     std::vector<int64_t>* usns = nullptr) {
    const J::UsnJournalData data = Data(letter);
    std::vector<int64_t> stamps;
    J::IterateJournalRecords(
        Volume(letter), {data.UsnJournalID, from, data.NextUsn}, 0xFFFFFFFF,
        [&](const J::UsnRecord& r) {
          stamps.push_back(r.GetTimeStamp());
          if (usns) usns->push_back(r.GetUsn());
        },
        1);
    return stamps;
  }
  static std::string Text(const TraceCapture& trace) {
    std::string text;
    for (const std::string& line : trace.Texts()) text += line + "\n";
    return text;
  }
  static std::string Print(const TiXmlDocument& doc) {
    TiXmlPrinter printer;
    doc.Accept(&printer);
    return printer.CStr();
  }

  ManagerScope scope_;
  std::shared_ptr<TestObject> object_;
  TestJob job_;
  std::vector<std::shared_ptr<YObjectContext>> contexts_;
  int indexes_ = 0;
};
