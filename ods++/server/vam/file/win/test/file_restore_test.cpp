// The object side of a restore on the C: drive: files backed up through
// the header manager come back with their data, named streams, links,
// attributes and times; renames; crafted streams that must fail a file,
// with and without the allowance of file failures; held targets, missing
// volumes, undeletable reparse folders and duplicate data.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "ods++/server/vam/header/piece/y_vam_header.h"
#include "platform/file_system.h"
#include "platform/named_streams.h"
#include "sup++/core/y_raise.h"
#include "sup/test/support/pending_renames.h"
#include "sup/test/support/trace_capture.h"
#include "support/restore_suite.h"

namespace {

namespace fs = std::filesystem;

struct stat Stat(const fs::path& path) {
  struct stat facts {};
  lstat(path.c_str(), &facts);
  return facts;
}

uint32_t Attributes(const fs::path& path) {
  uint32_t attributes = 0;
  platform::HostAttributes(path.string(), &attributes);
  return attributes;
}

std::string NamedStream(const fs::path& path, const std::string& name) {
  std::string data;
  platform::ReadNamedStream(path.string(), name, &data);
  return data;
}

void WriteNamedStream(const fs::path& path, const std::string& name, const std::string& bytes) {
  std::unique_ptr<platform::NamedStreamWriter> writer;
  ASSERT_EQ(platform::OpenNamedStream(path.string(), name, bytes.size(), &writer), 0u);
  ASSERT_EQ(writer->Append(reinterpret_cast<const uint8_t*>(bytes.data()), uint32_t(bytes.size())),
            0u);
  ASSERT_EQ(writer->Commit(), 0u);
}

class FileRestoreTest : public RestoreSuite {
 protected:
  // C:\d with a file that has a named stream, one of three data pieces, a
  // linked pair and a hidden folder.
  void MakeTree() {
    Write("d/a.txt", "hello");
    WriteNamedStream(Host("d/a.txt"), "notes", "side data");
    Write("d/big.bin", Bytes(2621440));
    Write("d/l1.txt", "linked");
    fs::create_hard_link(Host("d/l1.txt"), Host("d/l2.txt"));
    fs::create_directories(Host("d/sub"));
    ASSERT_EQ(platform::AddAttributeBits(Host("d/sub").string(), 0x2), 0u);
  }
  std::vector<TestPiece> BackUpTree() {
    return BackUp({"C:\\d\\a.txt", "C:\\d\\big.bin", "C:\\d\\l1.txt", "C:\\d\\sub"});
  }

  // The metadata header of a group, rewritten by edit, back in its piece.
  static void EditHeader(std::vector<TestPiece>& pieces, uint32_t group,
                         const std::function<void(YVamHeader&)>& edit) {
    for (TestPiece& piece : pieces) {
      const _tagVAM_PIECE_HDR* header = piece.header();
      if (header->groupId != group || header->type != VAM_PIECE_TYPE_DATA_DATA ||
          header->dataType != VAM_DATA_TYPE_FILE)
        continue;
      YVamHeader metadata;
      metadata.CopyAndResize(piece.bytes.data() + VAM_PIECE_DATA_DATA_SIZE,
                             uint32_t(piece.bytes.size() - VAM_PIECE_DATA_DATA_SIZE));
      edit(metadata);
      piece.bytes.resize(VAM_PIECE_DATA_DATA_SIZE);
      const auto* bytes = static_cast<const uint8_t*>(metadata.GetBlock());
      piece.bytes.insert(piece.bytes.end(), bytes, bytes + metadata.Size());
      piece.header()->size = uint32_t(piece.bytes.size());
      reinterpret_cast<_tagVAM_PIECE_DATA_DATA_HDR*>(piece.bytes.data())->cData = metadata.Size();
      return;
    }
    ADD_FAILURE() << "no metadata of group " << group;
  }
  // The header's path list becomes these entries ("PATH*SHORT"), counted.
  static void SetEntries(YVamHeader& header, const std::vector<std::string>& entries) {
    header.Resize(VAM_FILE_METADATA_WINDOWS_PATHS, false);
    for (const std::string& entry : entries) {
      for (char c : entry) header.Add(std::string{c, '\0'}.data(), 2);
      header.Add(std::string(4, '\0').data(), 4);
    }
    header.Add("\n\0\n\0", 4);
    auto* windows = header.Cast<_tagVAM_FILE_METADATA_WINDOWS>();
    windows->pathCount = uint32_t(entries.size());
    windows->base.headerLength = header.Size();
  }
  // The Windows form of a host path on the host root.
  static std::string OnHostRoot(const fs::path& path) {
    std::string windows = "Z:" + path.string();
    for (char& c : windows)
      if (c == '/') c = '\\';
    return windows;
  }
  // The first piece of the group that matches.
  static TestPiece* Find(std::vector<TestPiece>& pieces, uint32_t group, uint32_t type,
                         uint32_t dataType, uint32_t streamType = 0xFFFFFFFF) {
    for (TestPiece& piece : pieces) {
      const _tagVAM_PIECE_HDR* header = piece.header();
      if (header->groupId == group && header->type == type && header->dataType == dataType &&
          (streamType == 0xFFFFFFFF || header->streamType == streamType))
        return &piece;
    }
    return nullptr;
  }
  // The name length of the group's alternate-data stream.
  static void SetNamedStreamLength(std::vector<TestPiece>& pieces, uint32_t group,
                                   uint32_t length) {
    TestPiece* begin =
        Find(pieces, group, VAM_PIECE_TYPE_DATA_BEGIN, VAM_DATA_TYPE_WINDOWS_WIN32_STREAM, 4);
    ASSERT_NE(begin, nullptr);
    reinterpret_cast<_tagVAM_PIECE_DATA_BEGIN_HDR*>(begin->bytes.data())->nameLength = length;
  }
  static void Erase(std::vector<TestPiece>& pieces,
                    const std::function<bool(const TestPiece&)>& drop) {
    std::vector<TestPiece> kept;
    for (const TestPiece& piece : pieces)
      if (!drop(piece)) kept.push_back(piece);
    pieces.swap(kept);
  }
};

TEST_F(FileRestoreTest, InPlaceTheTreeComesBackWithStreamsLinksAttributesAndTimes) {
  MakeTree();
  const std::vector<TestPiece> pieces = BackUpTree();
  std::map<std::string, struct stat> before;
  for (const char* name : {"a.txt", "big.bin", "l1.txt", "sub"})
    before[name] = Stat(Host("d") / name);
  const uint32_t folderAttributes = Attributes(Host("d/sub"));
  fs::remove_all(Host("d"));

  OpenRestore(false);
  ASSERT_EQ(Restore(pieces), 0u) << lastError_;
  EXPECT_EQ(Read("d/a.txt"), "hello");
  EXPECT_EQ(NamedStream(Host("d/a.txt"), "notes"), "side data");
  EXPECT_EQ(Read("d/big.bin"), Bytes(2621440));
  EXPECT_EQ(Read("d/l2.txt"), "linked");
  EXPECT_EQ(Stat(Host("d/l1.txt")).st_ino, Stat(Host("d/l2.txt")).st_ino) << "one inode";
  EXPECT_EQ(Stat(Host("d/l1.txt")).st_nlink, 2u);
  EXPECT_TRUE(fs::is_directory(Host("d/sub")));
  EXPECT_EQ(Attributes(Host("d/sub")), folderAttributes | 0x20) << "the archive bit comes back";
  for (const auto& entry : before) {
    SCOPED_TRACE(entry.first);
    EXPECT_EQ(Stat(Host("d") / entry.first).st_mtime, entry.second.st_mtime);
  }
  EXPECT_TRUE(FileErrors().empty());
  const _tagVAM_PIECE_INFO_STATS_HDR stats = RestoreStatistics();
  EXPECT_EQ(Value(stats.processedFiles), 4u) << "each file once";
  EXPECT_EQ(Value(stats.processedBytes), 5u + 2621440u + 6u);
}

TEST_F(FileRestoreTest, TheFirstRenameThatMatchesMovesTheFileWithoutItsLinks) {
  struct Case {
    const char* name;
    std::vector<YPathRename> renames;
    std::string file;  // where l1.txt lands
  } cases[] = {
      {"first of two folder renames",
       {{"C:\\d\\", "C:\\r1", true}, {"C:\\d\\", "C:\\r2", true}},
       "r1/l1.txt"},
      {"a rename of the file itself", {{"C:\\d\\l1.txt", "C:\\x\\one.txt", false}}, "x/one.txt"},
      {"a redirect under a root", {{"", "C:\\red", true}}, "red/d/l1.txt"},
  };
  Write("d/l1.txt", "linked");
  fs::create_hard_link(Host("d/l1.txt"), Host("d/l2.txt"));
  const std::vector<TestPiece> pieces = BackUp({"C:\\d\\l1.txt"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TraceCapture trace({VAM_STRM});
    OpenRestore(false, c.renames);
    ASSERT_EQ(Restore(pieces), 0u) << lastError_;
    EXPECT_EQ(Read(c.file), "linked");
    EXPECT_EQ(Stat(Host(c.file)).st_nlink, 1u) << "no link is made";
    EXPECT_TRUE(trace.Contains("Not restoring hardlinks due to move restore"));
    for (const char* other : {"r2", "x", "red", "r1"})
      if (c.file.rfind(other, 0) != 0) EXPECT_FALSE(fs::exists(Host(other))) << other;
    for (const char* made : {"r1", "x", "red"}) fs::remove_all(Host(made));
  }
}

// Declines every file below C:\d\skip\, as objects that restore only
// what they redirect do.
class DecliningObject : public RoadObject {
 public:
  using RoadObject::RoadObject;
  bool ProcessFileRenameOperations(IFileRestore::Context& context, YVamHeader& header) override {
    if (std::string(header.GetFilePath(0)).rfind("C:\\d\\skip\\", 0) == 0)
      TQ::YRaise(VAM_EXC, 5117, TQ::YERROR_KIND_STATUS, __LINE__, "test", "Decline");
    return RoadObject::ProcessFileRenameOperations(context, header);
  }
};

TEST_F(FileRestoreTest, AFileTheObjectDeclinesIsPassedOverSilently) {
  Write("d/a.txt", "one");
  fs::create_directories(Host("d/skip"));
  Write("d/skip/b.txt", "two");
  const std::vector<TestPiece> pieces = BackUp({"C:\\d\\skip\\b.txt", "C:\\d\\a.txt"});
  fs::remove_all(Host("d"));
  object_ = std::make_shared<DecliningObject>(root_, TestRecord(1815, "Vol"));
  TraceCapture trace({VAM_STRM, CRITICAL});
  OpenRestore(false);
  ASSERT_EQ(Restore(pieces), 0u) << lastError_;
  EXPECT_FALSE(fs::exists(Host("d/skip/b.txt")));
  EXPECT_EQ(Read("d/a.txt"), "one");
  EXPECT_TRUE(FileErrors().empty());
  EXPECT_FALSE(trace.Contains("b.txt")) << "not even a trace line";
}

TEST_F(FileRestoreTest, CraftedStreamsFailTheirFileReportedWhenAllowed) {
  struct Case {
    const char* name;
    uint32_t status;
    std::function<void(std::vector<TestPiece>&, uint32_t group)> craft;
    std::vector<YPathRename> renames;
    bool dataWritten;  // the file's data stream came before the failure
  } cases[] = {
      {"a path that leaves its rename through ..",
       36,
       [](std::vector<TestPiece>& pieces, uint32_t group) {
         EditHeader(pieces, group, [](YVamHeader& header) { header.SetFilePath("C:\\d\\..\\x"); });
       },
       {{"C:\\d\\", "C:\\r", true}},
       false},
      {"a path outside the rename's target",
       36,
       [](std::vector<TestPiece>& pieces, uint32_t group) {
         EditHeader(pieces, group, [](YVamHeader& header) { header.SetFilePath("C:\\x\\a.txt"); });
       },
       {{"C:\\d\\", "C:\\r", true}},
       false},
      {"a path that climbs in place",
       36,
       [](std::vector<TestPiece>& pieces, uint32_t group) {
         EditHeader(pieces, group,
                    [](YVamHeader& header) { header.SetFilePath("C:\\d\\sub\\..\\..\\x"); });
       },
       {},
       false},
      {"a path on the host root",
       36,
       [](std::vector<TestPiece>& pieces, uint32_t group) {
         EditHeader(pieces, group,
                    [](YVamHeader& header) { header.SetFilePath(OnHostRoot(Host("x")).c_str()); });
       },
       {},
       false},
      {"a hard link on the host root",
       36,
       [](std::vector<TestPiece>& pieces, uint32_t group) {
         EditHeader(pieces, group, [](YVamHeader& header) {
           SetEntries(header, {"C:\\d\\a.txt*", OnHostRoot(Host("x")) + "*"});
         });
       },
       {},
       false},
      {"a short name that is a path",
       36,
       [](std::vector<TestPiece>& pieces, uint32_t group) {
         EditHeader(pieces, group,
                    [](YVamHeader& header) { SetEntries(header, {"C:\\d\\a.txt*..\\X"}); });
       },
       {},
       false},
      {"a header length beyond its bytes",
       36,
       [](std::vector<TestPiece>& pieces, uint32_t group) {
         EditHeader(pieces, group, [](YVamHeader& header) {
           header.Cast<_tagVAM_FILE_METADATA_BASE>()->headerLength = header.Size() + 1;
         });
       },
       {},
       false},
      {"more paths counted than the list could hold",
       36,
       [](std::vector<TestPiece>& pieces, uint32_t group) {
         EditHeader(pieces, group, [](YVamHeader& header) {
           header.Cast<_tagVAM_FILE_METADATA_WINDOWS>()->pathCount = 0xFFFFFFFF;
         });
       },
       {},
       false},
      {"a file of 2^63 bytes",
       36,
       [](std::vector<TestPiece>& pieces, uint32_t group) {
         EditHeader(pieces, group, [](YVamHeader& header) {
           header.Cast<_tagVAM_FILE_METADATA_WINDOWS>()->fileSize = uint64_t{1} << 63;
         });
       },
       {},
       false},
      {"a stream of 2^63 bytes",
       36,
       [](std::vector<TestPiece>& pieces, uint32_t group) {
         TestPiece* begin =
             Find(pieces, group, VAM_PIECE_TYPE_DATA_BEGIN, VAM_DATA_TYPE_WINDOWS_WIN32_STREAM, 4);
         ASSERT_NE(begin, nullptr);
         reinterpret_cast<_tagVAM_PIECE_DATA_BEGIN_HDR*>(begin->bytes.data())->streamLength =
             uint64_t{1} << 63;
       },
       {},
       true},
      {"a stream name with a separator",
       36,
       [](std::vector<TestPiece>& pieces, uint32_t group) {
         TestPiece* begin =
             Find(pieces, group, VAM_PIECE_TYPE_DATA_BEGIN, VAM_DATA_TYPE_WINDOWS_WIN32_STREAM, 4);
         ASSERT_NE(begin, nullptr);
         begin->bytes[VAM_PIECE_DATA_BEGIN_SIZE + 2] = '\\';
       },
       {},
       true},
      {"a named stream without a name",
       12020,
       [](std::vector<TestPiece>& pieces, uint32_t group) {
         SetNamedStreamLength(pieces, group, 0);
       },
       {},
       true},
      {"a backup stream before the metadata ends",
       5141,
       [](std::vector<TestPiece>& pieces, uint32_t group) {
         Erase(pieces, [group](const TestPiece& piece) {
           return piece.header()->groupId == group &&
                  piece.header()->dataType == VAM_DATA_TYPE_FILE &&
                  piece.header()->type != VAM_PIECE_TYPE_DATA_BEGIN;
         });
       },
       {},
       false},
      {"fewer links than counted",
       4055,
       [](std::vector<TestPiece>& pieces, uint32_t group) {
         EditHeader(pieces, group, [](YVamHeader& header) {
           header.Cast<_tagVAM_FILE_METADATA_WINDOWS>()->pathCount = 3;
         });
       },
       {},
       false},
      {"a stream name past its piece",
       36,
       [](std::vector<TestPiece>& pieces, uint32_t group) {
         SetNamedStreamLength(pieces, group, 4096);
       },
       {},
       true},
      {"data past their piece",
       36,
       [](std::vector<TestPiece>& pieces, uint32_t group) {
         TestPiece* data =
             Find(pieces, group, VAM_PIECE_TYPE_DATA_DATA, VAM_DATA_TYPE_WINDOWS_WIN32_STREAM, 1);
         ASSERT_NE(data, nullptr);
         reinterpret_cast<_tagVAM_PIECE_DATA_DATA_HDR*>(data->bytes.data())->cData = 1 << 20;
       },
       {},
       false},
  };
  Write("d/a.txt", "hello");
  WriteNamedStream(Host("d/a.txt"), "notes", "side data");
  Write("d/b.txt", "second");
  const std::vector<TestPiece> original = BackUp({"C:\\d\\a.txt", "C:\\d\\b.txt"});
  const uint32_t crafted = original.front().header()->groupId;
  fs::remove_all(Host("d"));
  for (const Case& c : cases) {
    for (bool allowed : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (allowed ? ", allowed" : ", not allowed"));
      std::vector<TestPiece> pieces = original;
      c.craft(pieces, crafted);
      OpenRestore(allowed, c.renames);
      const uint32_t status = Restore(pieces);
      const auto errors = FileErrors();
      if (allowed) {
        EXPECT_EQ(status, 0u);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].first, c.status);
        EXPECT_EQ(Read(c.renames.empty() ? "d/b.txt" : "r/b.txt"), "second")
            << "the next file is restored";
      } else {
        EXPECT_EQ(status, c.status);
        EXPECT_TRUE(errors.empty());
        EXPECT_FALSE(fs::exists(Host("d/b.txt"))) << "the restore ended with the file";
      }
      EXPECT_FALSE(fs::exists(Host("x")));
      if (fs::exists(Host("d/a.txt"))) {
        EXPECT_EQ(Read("d/a.txt").find("hello") != std::string::npos, c.dataWritten);
        EXPECT_TRUE(NamedStream(Host("d/a.txt"), "notes").empty()) << "nothing after the failure";
      }
      fs::remove_all(Host("d"));
      fs::remove_all(Host("r"));
    }
  }
}

// A restore confined to an object's places fails a file outside them alone,
// even where file failures are not allowed otherwise.
TEST_F(FileRestoreTest, AConfinedRestoreFailsAFileOutsideItsPlacesAlone) {
  Write("d/a.txt", "hello");
  Write("d/b.txt", "second");
  std::vector<TestPiece> pieces = BackUp({"C:\\d\\a.txt", "C:\\d\\b.txt"});
  EditHeader(pieces, pieces.front().header()->groupId,
             [](YVamHeader& header) { header.SetFilePath("C:\\x\\a.txt"); });
  fs::remove_all(Host("d"));
  OpenRestore(false).ConfineTo({"C:\\d"});
  EXPECT_EQ(Restore(pieces), 0u) << lastError_;
  const auto errors = FileErrors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].first, 36u);
  EXPECT_EQ(Read("d/b.txt"), "second");
  EXPECT_FALSE(fs::exists(Host("x")));
  EXPECT_FALSE(fs::exists(Host("d/a.txt")));
}

// Three files that each claim just under 2^63 bytes: the statistics stop
// at the largest count instead of wrapping.
TEST_F(FileRestoreTest, ClaimedFileSizesNeverWrapTheStatistics) {
  for (const char* name : {"d/a.txt", "d/b.txt", "d/c.txt"}) Write(name, "x");
  std::vector<TestPiece> pieces = BackUp({"C:\\d\\a.txt", "C:\\d\\b.txt", "C:\\d\\c.txt"});
  std::set<uint32_t> groups;
  for (const TestPiece& piece : pieces) groups.insert(piece.header()->groupId);
  ASSERT_EQ(groups.size(), 3u);
  for (uint32_t group : groups)
    EditHeader(pieces, group, [](YVamHeader& header) {
      header.Cast<_tagVAM_FILE_METADATA_WINDOWS>()->fileSize = (uint64_t{1} << 63) - 1;
    });
  fs::remove_all(Host("d"));
  OpenRestore(false);
  ASSERT_EQ(Restore(pieces), 0u) << lastError_;
  EXPECT_EQ(Read("d/c.txt"), "x");
  const _tagVAM_PIECE_INFO_STATS_HDR stats = RestoreStatistics();
  EXPECT_EQ(Value(stats.processedFiles), 3u);
  EXPECT_EQ(Value(stats.processedBytes), UINT64_MAX);
}

TEST_F(FileRestoreTest, AHeldTargetIsRestoredThroughARenameAtTheNextBoot) {
  Write("d/a.txt", "new");
  const std::vector<TestPiece> pieces = BackUp({"C:\\d\\a.txt"});
  Write("d/a.txt", "old");
  HANDLE held = INVALID_HANDLE_VALUE;
  ASSERT_EQ(platform::Files()->CreateFile("C:\\d\\a.txt", platform::GENERIC_READ,
                                          platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE,
                                          platform::OPEN_EXISTING, 0, &held),
            0u);
  OpenRestore(false);
  ASSERT_EQ(Restore(pieces), 0u) << lastError_;
  platform::Files()->CloseFile(held);
  EXPECT_EQ(Read("d/a.txt"), "old") << "until the next boot";
  const std::vector<std::string> pending = PendingRenameStrings();
  const auto target = std::find(pending.begin(), pending.end(), "!\\??\\C:\\d\\a.txt");
  ASSERT_NE(target, pending.end());
  ASSERT_NE(target, pending.begin());
  const std::string temporary = *(target - 1);
  EXPECT_EQ(temporary.rfind("\\??\\", 0), 0u) << temporary;
  EXPECT_NE(temporary.find("a.txt"), std::string::npos) << "the restored data wait there";
  EXPECT_TRUE(restore_->m_restoreRebootPending);
  uint32_t status = 0;
  object_->RestoreClose_Successful(restore_, status);
  EXPECT_EQ(status, 2u) << "the close tells the server a boot is needed";
}

TEST_F(FileRestoreTest, FilesOnAMissingVolumeWarnOncePerVolume) {
  Write("d/a.txt", "one");
  Write("d/b.txt", "two");
  const std::vector<TestPiece> pieces = BackUp({"C:\\d\\a.txt", "C:\\d\\b.txt"});
  TraceCapture trace({VAM_STRM});
  OpenRestore(true, {{"C:\\d\\", "V:\\d", true}});
  ASSERT_EQ(Restore(pieces), 0u) << lastError_;
  const auto errors = FileErrors();
  ASSERT_EQ(errors.size(), 2u);
  for (const auto& error : errors) EXPECT_EQ(error.first, 12023u);
  EXPECT_EQ(restoreJob_.m_warningQueue.GetWarningCount(), 1u);
  EXPECT_TRUE(trace.Contains("Sending missing volume warning for volume: V:"));
  EXPECT_TRUE(trace.Contains("Already sent missing volume warning for volume: V:"));
}

TEST_F(FileRestoreTest, AReparseFolderThatCannotBeClearedIsAFileFailure) {
  fs::create_directories(Host("d/sub"));
  const std::vector<TestPiece> original = BackUp({"C:\\d\\sub"});
  std::vector<TestPiece> pieces = original;
  EditHeader(pieces, pieces.front().header()->groupId, [](YVamHeader& header) {
    header.Cast<_tagVAM_FILE_METADATA_WINDOWS>()->reparseTag = 0xA0000003;
  });
  fs::create_directories(Host("d/sub/inner"));
  Write("d/sub/inner/kept.txt", "kept");
  TraceCapture trace({VAM_STRM});
  OpenRestore(true);
  ASSERT_EQ(Restore(pieces), 0u) << lastError_;
  const auto errors = FileErrors();
  ASSERT_EQ(errors.size(), 1u) << "reported, not passed over";
  EXPECT_EQ(errors[0].second, "C:\\d\\sub\\");
  EXPECT_TRUE(trace.Contains("Failed to delete, continuing C:\\d\\sub\\"));
  EXPECT_EQ(Read("d/sub/inner/kept.txt"), "kept");

  // A folder that can be emptied goes before the open.
  fs::remove_all(Host("d/sub/inner"));
  Write("d/sub/loose.txt", "goes");
  OpenRestore(true);
  ASSERT_EQ(Restore(pieces), 0u) << lastError_;
  EXPECT_TRUE(FileErrors().empty());
  EXPECT_TRUE(trace.Contains("Folder, attempting to delete C:\\d\\sub\\"));
  EXPECT_FALSE(fs::exists(Host("d/sub/loose.txt")));
  EXPECT_TRUE(fs::is_directory(Host("d/sub")));
}

TEST_F(FileRestoreTest, DuplicateDataAreWrittenOnlyWhereTheyContinueTheirStream) {
  const std::string bytes = Bytes(1572864);
  Write("d/big.bin", bytes);
  const std::vector<TestPiece> original = BackUp({"C:\\d\\big.bin"});
  std::vector<size_t> data;  // the two data pieces of the data stream
  for (size_t i = 0; i < original.size(); ++i)
    if (original[i].header()->type == VAM_PIECE_TYPE_DATA_DATA &&
        original[i].header()->dataType == VAM_DATA_TYPE_WINDOWS_WIN32_STREAM &&
        original[i].header()->streamType == 1)
      data.push_back(i);
  ASSERT_EQ(data.size(), 2u);
  struct Case {
    const char* name;
    std::function<void(std::vector<TestPiece>&)> craft;
    uint32_t failure;  // 0: restored whole
  } cases[] = {
      {"the second piece marked duplicate continues the stream",
       [&](std::vector<TestPiece>& pieces) {
         pieces[data[1]].header()->flags |= VAM_PIECE_FLAG_DUPLICATE;
       },
       0},
      {"the first piece again, marked duplicate, is already written",
       [&](std::vector<TestPiece>& pieces) {
         TestPiece again = pieces[data[0]];
         again.header()->flags |= VAM_PIECE_FLAG_DUPLICATE;
         pieces.insert(pieces.begin() + long(data[0]) + 1, again);
       },
       0},
      {"a duplicate past what the stream holds fails the file",
       [&](std::vector<TestPiece>& pieces) {
         pieces[data[1]].header()->flags |= VAM_PIECE_FLAG_DUPLICATE;
         pieces.erase(pieces.begin() + long(data[0]));
       },
       36},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Host("d"));
    std::vector<TestPiece> pieces = original;
    c.craft(pieces);
    OpenRestore(true);
    ASSERT_EQ(Restore(pieces), 0u) << lastError_;
    const auto errors = FileErrors();
    if (c.failure) {
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0].first, c.failure);
      EXPECT_EQ(Read("d/big.bin").find_first_not_of('\0'), std::string::npos)
          << "never written out of place";
    } else {
      EXPECT_TRUE(errors.empty());
      EXPECT_TRUE(Read("d/big.bin") == bytes);
    }
  }
}

}  // namespace
