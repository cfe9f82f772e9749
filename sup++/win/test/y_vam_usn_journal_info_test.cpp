// The change-journal state XML: round trips, the element's exact form, the
// numbers it takes, and the versions and records it refuses.
#include "sup++/win/y_vam_usn_journal_info.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <string>

#include "sup++/test/support/runtime_fixture.h"
#include "support/thrown.h"

namespace {

// Checks how YVamUsnJournalInfo turns its volume records into a JournalInfo element and back.
// Records are pushed onto m_volumes, saved under a parent element and compared as one line of
// text; loads start from that same parent or from literal XML parsed into an element. Both
// SaveToXmlNode and LoadFromXmlNode take the parent, not the JournalInfo element itself. Refusals
// are compared by thrown code together with what the list or the parent holds afterwards, because
// loading keeps the records read before the failure while saving leaves nothing behind.
class JournalInfoTest : public runtime_fixture::RuntimeTest {};

// m_firstUsn gets a fixed nonzero value, so a reader can tell that it is lost in a round trip: 7
// goes in and 0 comes back.
YVamOfsJournaledVolumeInfo Record(const char* path, uint64_t id, int64_t next) {
  YVamOfsJournaledVolumeInfo record;
  record.m_volumeGuidPath = path;
  record.m_usnJournalId = id;
  record.m_firstUsn = 7;
  record.m_nextUsn = next;
  return record;
}

// With indent and line break both empty the printer puts the whole tree on one line, which lets
// the tests compare it with a literal.
std::string Printed(const TiXmlElement& element) {
  TiXmlPrinter printer;
  printer.SetIndent("");
  printer.SetLineBreak("");
  element.Accept(&printer);
  return printer.CStr();
}

// Returns a copy of the root, since the document owns the original and is destroyed on return. The
// text must hold an element, or RootElement gives null and the dereference fails.
TiXmlElement Parsed(const std::string& text) {
  TiXmlDocument document;
  document.Parse(text.c_str());
  return *document.RootElement();
}

TEST_F(JournalInfoTest, ARoundTripKeepsPathsIdsAndNextUsnsInOrder) {
  YVamUsnJournalInfo state;
  // The id is 2^64 - 1, the largest a uint64_t holds, so a signed or narrower conversion on either
  // side would show. Volume b goes in ahead of a to reveal any sorting.
  state.m_volumes.push_back(Record("\\\\?\\Volume{b}\\", 18446744073709551615ull, 4096));
  state.m_volumes.push_back(Record("\\\\?\\Volume{a}\\", 5, 0));
  TiXmlElement root("Object");
  // An element already in the parent has to survive the save, with JournalInfo placed behind it.
  root.InsertEndChild(TiXmlElement("DisableThirdPassDueToFileError"));
  state.SaveToXmlNode(&root);
  EXPECT_EQ(Printed(root),
            "<Object><DisableThirdPassDueToFileError /><JournalInfo version=\"1.0\">"
            "<JournaledVolume volumeGuidPath=\"\\\\?\\Volume{b}\\\" "
            "usnJournalId=\"18446744073709551615\" nextUsn=\"4096\" />"
            "<JournaledVolume volumeGuidPath=\"\\\\?\\Volume{a}\\\" usnJournalId=\"5\" "
            "nextUsn=\"0\" /></JournalInfo></Object>");
  YVamUsnJournalInfo read;
  read.LoadFromXmlNode(&root);
  ASSERT_EQ(read.m_volumes.size(), 2u);
  auto at = read.m_volumes.begin();
  EXPECT_EQ(std::string(at->m_volumeGuidPath.c_str()), "\\\\?\\Volume{b}\\");
  EXPECT_EQ(at->m_usnJournalId, 18446744073709551615ull);
  EXPECT_EQ(at->m_nextUsn, 4096);
  // The save writes no attribute for m_firstUsn, so the 7 from Record is gone and a loaded record
  // has 0.
  EXPECT_EQ(at->m_firstUsn, 0);
  ++at;
  EXPECT_EQ(at->m_usnJournalId, 5u);
  // Reading again adds to what is there.
  read.LoadFromXmlNode(&root);
  EXPECT_EQ(read.m_volumes.size(), 4u);
  // Copies hold the list.
  YVamUsnJournalInfo copy(read);
  // Self-assignment must not empty the list before copying from it; the four records have to
  // remain.
  copy = copy;
  EXPECT_EQ(copy.m_volumes.size(), 4u);
}

TEST_F(JournalInfoTest, NoRecordsWritesOnlyTheVersion) {
  TiXmlElement root("Object");
  YVamUsnJournalInfo().SaveToXmlNode(&root);
  EXPECT_EQ(Printed(root), "<Object><JournalInfo version=\"1.0\" /></Object>");
}

TEST_F(JournalInfoTest, WhatLoadingTakesAndRefuses) {
  // A code of 0 means nothing was thrown. A missing JournalInfo is accepted as no records, but a
  // present one needs the exact version text: even "1.0 " with a trailing space is refused. In the
  // case with two records the second has id 0, so the load fails after the first was added and one
  // record stays.
  const struct {
    const char* xml;
    uint32_t code;
    size_t records;
  } cases[] = {
      {"<O><JournalInfo version=\"1.0\"><JournaledVolume volumeGuidPath=\"v\" "
       "usnJournalId=\"0x1F\" nextUsn=\"9\"/></JournalInfo></O>",
       0, 1},
      {"<O><Other/></O>", 0, 0},
      {"<O><JournalInfo version=\"1.1\"><JournaledVolume volumeGuidPath=\"v\" usnJournalId=\"1\" "
       "nextUsn=\"9\"/></JournalInfo></O>",
       3022, 0},
      {"<O><JournalInfo version=\"1.0 \"/></O>", 3022, 0},
      {"<O><JournalInfo/></O>", 3022, 0},
      {"<O><JournalInfo version=\"1.0\"><JournaledVolume volumeGuidPath=\"v\" usnJournalId=\"1\" "
       "nextUsn=\"9\"/><JournaledVolume volumeGuidPath=\"w\" usnJournalId=\"0\" "
       "nextUsn=\"9\"/></JournalInfo></O>",
       3022, 1},
      {"<O><JournalInfo version=\"1.0\"><JournaledVolume usnJournalId=\"1\" "
       "nextUsn=\"9\"/></JournalInfo></O>",
       3022, 0},
      {"<O><JournalInfo version=\"1.0\"><JournaledVolume volumeGuidPath=\"v\" "
       "usnJournalId=\"x\" nextUsn=\"9\"/></JournalInfo></O>",
       176, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xml);
    const TiXmlElement root = Parsed(c.xml);
    YVamUsnJournalInfo state;
    EXPECT_EQ(ThrownCode([&] { state.LoadFromXmlNode(&root); }), c.code);
    EXPECT_EQ(state.m_volumes.size(), c.records);
    // Holds for the first case alone: 0x1F is 16 + 15 = 31, so ids are read as hexadecimal when
    // they carry the prefix.
    if (c.records == 1 && c.code == 0) EXPECT_EQ(state.m_volumes.front().m_usnJournalId, 31u);
  }
}

TEST_F(JournalInfoTest, AnInvalidRecordOnSaveLeavesTheParentAsItWas) {
  for (const YVamOfsJournaledVolumeInfo& bad : {Record("", 1, 0), Record("v", 0, 0)}) {
    YVamUsnJournalInfo state;
    // The valid record comes first, so a save that wrote straight into the parent would leave a
    // partial JournalInfo there when the second is refused.
    state.m_volumes.push_back(Record("ok", 1, 0));
    state.m_volumes.push_back(bad);
    TiXmlElement root("Object");
    EXPECT_EQ(ThrownCode([&] { state.SaveToXmlNode(&root); }), 3022u);
    EXPECT_EQ(Printed(root), "<Object />");
  }
}

}  // namespace
