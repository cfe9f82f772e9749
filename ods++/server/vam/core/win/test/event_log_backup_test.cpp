// The event logs of the system state through ktwinsvc and "ktspeer backup":
// the classic logs registered under Services\EventLog are looked up as
// event channels in the machine's "channels.ini", and only the files of
// those with a log file path are stored, with their data hashes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "dtb/service/test/support/catalog_agent.h"
#include "ods++/server/vam/test/support/run_shell.h"
#include "platform/machine.h"
#include "platform/registry.h"

namespace {

namespace fs = std::filesystem;

// Ends in a backslash so that a file name can be appended directly. This is the path as the agent
// reports it; on disk the same folder is C/Windows/System32/winevt/Logs below machine_.
const char kLogs[] = "C:\\Windows\\System32\\winevt\\Logs\\";
// Relative to the SYSTEM key that WriteEventLogKey opens, and naming the control set itself.
const char16_t kEventLog[] = u"ControlSet001\\Services\\EventLog";

// The fixture lays out a machine with three log files and a channel list, lets a test shape the
// registry key, and then compares the index in the store with hashes made by the system's own
// tools. The registry has to be written before the agent starts.
class EventLogBackupTest : public CatalogPeerTest {
 protected:
  void SetUp() override {
    CatalogPeerTest::SetUp();
    LinkVolumeAgentModules("app");
    machine_ = root_ / "machine";
    store_ = (machine_ / "store").string();
    std::ofstream(machine_ / "machine.ini") << "[windows]\nmajor=6\nminor=1\n[drives]\nC=C\n";
    const fs::path logs = machine_ / "C/Windows/System32/winevt/Logs";
    fs::create_directories(logs);
    std::ofstream(logs / "Application.evtx", std::ios::binary) << "application log bytes";
    std::ofstream(logs / "System.evtx", std::ios::binary) << std::string(70000, 's');
    // This log file exists but channels.ini has no entry for it, so a backup that went by the
    // files on disk would store it and fail the test.
    std::ofstream(logs / "Security.evtx", std::ios::binary) << "not a channel here";
    // System's path has blanks and tabs around it and must still be found; Blank is a known
    // channel whose path is nothing but blanks.
    std::ofstream(machine_ / "channels.ini")
        << "Application=%SystemRoot%\\System32\\winevt\\Logs\\Application.evtx\n"
        << "System= \t %SystemRoot%\\System32\\winevt\\Logs\\System.evtx\t  \n"
        << "Blank=  \t  \n";
    // The test process edits the registry through the same platform layer as the agent, so it has
    // to be pointed at this machine first, and the reload must follow the new value.
    setenv("KT_MACHINE", machine_.c_str(), 1);
    platform::ReloadMachine();
  }

  // The SYSTEM hive's EventLog key: the seed's logs with Bogus and Blank,
  // or no key at all; written out for the agent.
  void WriteEventLogKey(bool present) {
    HKEY system = nullptr;
    ASSERT_EQ(
        platform::RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"SYSTEM", 0, platform::KEY_ALL_ACCESS, &system),
        0u);
    if (present) {
      for (const char16_t* log : {u"Bogus", u"Blank"}) {
        HKEY key = nullptr;
        ASSERT_EQ(
            platform::RegCreateKeyEx(system, (std::u16string(kEventLog) + u"\\" + log).c_str(), 0,
                                     platform::KEY_ALL_ACCESS, &key, nullptr),
            0u);
        platform::RegCloseKey(key);
      }
    } else {
      // Takes the subkeys along with the key. The delete must succeed, so a seed without the key
      // stops the test here.
      ASSERT_EQ(platform::RegDeleteTree(system, kEventLog), 0u);
    }
    platform::RegCloseKey(system);
    // The agent is another process and would not see changes held in this one, so the flush comes
    // before any StartAgent.
    ASSERT_EQ(platform::FlushRegistry(), 0u);
  }

  Run Backup() {
    HostProcess peer(peer_, {"backup", target_, "System State/Event Logs", "--store", store_},
                     Machine());
    const int code = peer.WaitForExit();
    return {code, peer.output()};
  }

  // The stored files of the object's index (folders aside): path -> the
  // hash of its data stream (type 1).
  std::map<std::string, std::string> StoredFiles() {
    // The index is read line by line with "current" as the state: a "file" line sets it, and the
    // "stream" lines after it belong to that file until the next "file" line.
    std::map<std::string, std::string> files;
    // A backup that failed early may leave no store at all; that counts as no files, where the
    // directory iterator would throw.
    if (!fs::exists(fs::path(store_) / "objects")) return files;
    for (const auto& entry : fs::directory_iterator(fs::path(store_) / "objects")) {
      if (entry.path().filename().string().find("Event") == std::string::npos) continue;
      std::ifstream in(entry.path());
      std::string line, current;
      while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        if (kind == "file") {
          std::string id, size, attributes, path;
          words >> id >> size >> attributes >> path;
          // The attributes are decimal and 0x10 is the Windows directory bit: 48 & 0x10 is 16, a
          // folder, while 32 & 0x10 is 0, a file. A folder clears "current", so its streams are
          // skipped as well.
          current = (std::stoul(attributes) & 0x10) ? "" : Unescaped(path);
          // The entry is made before a stream is seen, so a file stored without data shows up with
          // an empty hash instead of going unnoticed.
          if (!current.empty()) files[current];
        } else if (kind == "stream" && !current.empty()) {
          std::string dataType, streamType, length, hash;
          words >> dataType >> streamType >> length >> hash;
          if (dataType == "1") files[current] = hash;
        }
      }
    }
    return files;
  }

  // Turns "%20" into the blank it stands for: "20" read as hex is 32, and i moves past both
  // digits. A '%' with fewer than two characters after it is copied as it is, so "a%2" stays
  // "a%2"; two characters that don't start with a hex number make stoi throw.
  static std::string Unescaped(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '%' && i + 2 < text.size()) {
        out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        out += text[i];
      }
    }
    return out;
  }

  // md5sum's digest, then sha1sum's.
  static std::string ToolHash(const fs::path& file) {
    const Shell md5 = RunShell("md5sum '" + file.string() + "'");
    const Shell sha1 = RunShell("sha1sum '" + file.string() + "'");
    // The tools print the digest and then the file name, so the cuts keep 32 hex digits of MD5 and
    // 40 of SHA-1, 72 characters together, the form in which the index holds a hash.
    return md5.out.substr(0, 32) + sha1.out.substr(0, 40);
  }

  // Both texts must be on the same line, the second at or after the start of the first. What lies
  // between them is free, which lets a path with leading blanks match.
  static bool HasLineWith(const std::string& text, const std::string& first,
                          const std::string& then) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      const size_t at = line.find(first);
      if (at != std::string::npos && line.find(then, at) != std::string::npos) return true;
    }
    return false;
  }

  // An absent part gives an empty line, in which later searches fail. On a last line without a
  // newline, find gives npos and substr stops at the end of the text.
  static std::string LineWith(const std::string& text, const std::string& part) {
    const size_t at = text.find(part);
    if (at == std::string::npos) return "";
    return text.substr(at, text.find('\n', at) - at);
  }

  fs::path machine_;
  std::string store_;
};

TEST_F(EventLogBackupTest, OnlyTheChannelsWithALogFileAreStored) {
  // An ASSERT in a helper only leaves the helper; this wrapper ends the test as well.
  ASSERT_NO_FATAL_FAILURE(WriteEventLogKey(true));
  HostProcess host = StartAgent("INIT,CRITICAL,VAM_EVL");
  ASSERT_TRUE(AgentRuns()) << host.output() << TraceText("app");
  const Run run = Backup();
  EXPECT_EQ(run.code, 0) << run.output;
  const std::string trace = TraceText("app");
  StopAgent(host);

  const std::map<std::string, std::string> files = StoredFiles();
  const fs::path logs = machine_ / "C/Windows/System32/winevt/Logs";
  // Comparing whole maps also proves what is not stored: an entry for Security, Bogus or Blank, or
  // a different hash, fails it.
  EXPECT_EQ(files,
            (std::map<std::string, std::string>{
                {std::string(kLogs) + "Application.evtx", ToolHash(logs / "Application.evtx")},
                {std::string(kLogs) + "System.evtx", ToolHash(logs / "System.evtx")}}))
      << run.output;

  // The path is traced as the channel gives it, before the blanks go.
  EXPECT_NE(trace.find("Found event hive path: " + std::string(kLogs) + "Application.evtx\n"),
            std::string::npos)
      << trace;
  // Of the two blanks after the colon, one belongs to the message and the other is the first
  // character of the channel's padded path.
  EXPECT_TRUE(HasLineWith(trace, "Found event hive path:  ", std::string(kLogs) + "System.evtx"))
      << trace;
  // Security has a file and Bogus has none, yet both fail alike with 15007, the Windows error for
  // a channel that isn't found.
  for (const char* log : {"Security", "Bogus"}) {
    const std::string line =
        LineWith(trace, "General failure processing event log hive " + std::string(log) + " ");
    EXPECT_NE(line.find("15007"), std::string::npos) << log << ": " << trace;
  }
  // A channel without a log file is passed over, not reported as a failure.
  EXPECT_EQ(trace.find("General failure processing event log hive Blank "), std::string::npos);
}

TEST_F(EventLogBackupTest, WithoutTheEventLogKeyTheBackupFailsWithTheRegistrysError) {
  ASSERT_NO_FATAL_FAILURE(WriteEventLogKey(false));
  HostProcess host = StartAgent("INIT,CRITICAL,VAM_EVL");
  ASSERT_TRUE(AgentRuns()) << host.output() << TraceText("app");
  const Run run = Backup();
  StopAgent(host);
  // The registry's Win32 error 2, as its status.
  EXPECT_NE(run.code, 0) << run.output;
  EXPECT_NE(run.output.find("status 16 "), std::string::npos) << run.output;
  EXPECT_NE(TraceText("app").find("Original: 2 - 0x00000002"), std::string::npos)
      << TraceText("app");
  // The failure must not leave a partly stored object behind.
  EXPECT_TRUE(StoredFiles().empty()) << run.output;
}

}  // namespace
