// The object options of ktspeer restore: what "--option TYPE:NAME=VALUE"
// accepts and the options document every opened object gets.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <string>

#include "peer/peer_restore_options.h"
#include "sup++/test/support/runtime_fixture.h"

namespace {

class PeerRestoreOptionsTest : public runtime_fixture::RuntimeTest {};

// The value may itself hold a colon and an equals sign, as F:\a=b does, so only the first of each
// can separate the parts. Type and name must not be empty; the value may be, but its equals sign
// must be there.
TEST_F(PeerRestoreOptionsTest, OnlyTypeNameValueTextsAreTaken) {
  const struct {
    const char* text;
    bool taken;
  } cases[] = {
      {"exchangeRestore:destinationType=1", true},
      {"exchangeRestore:databaseName=", true},  // an empty value
      {"exchangeRestore:logFolderPath=F:\\a=b", true},
      {"destinationType=1", false},
      {":destinationType=1", false},
      {"exchangeRestore:=1", false},
      {"exchangeRestore:destinationType", false},
  };
  for (const auto& c : cases) {
    PeerRestoreSettings settings;
    EXPECT_EQ(PeerRestoreAddOption(&settings, c.text), c.taken) << c.text;
  }
  // Four names of one type fit an Option element; a name again replaces.
  PeerRestoreSettings settings;
  for (const char* text : {"t:a=1", "t:b=2", "t:c=3", "t:d=4", "t:a=5"})
    EXPECT_TRUE(PeerRestoreAddOption(&settings, text)) << text;
  // By now t holds a, b, c and d, since a=5 replaced a=1 and took no fifth place. The limit counts
  // per type, so u still has room for the same name.
  EXPECT_FALSE(PeerRestoreAddOption(&settings, "t:e=6"));
  EXPECT_TRUE(PeerRestoreAddOption(&settings, "u:e=6"));
}

// An option of another type is added between those of exchangeRestore, so its three options must
// be gathered by type, not by adjacency. The blank and the tab around DB01 must come through the
// XML unchanged.
TEST_F(PeerRestoreOptionsTest, EachTypeIsOneOptionElement) {
  PeerRestoreSettings settings;
  for (const char* text :
       {"exchangeRestore:destinationType=2", "SqlRestore:x=1",
        "exchangeRestore:edbFolderPath=F:\\r\\db", "exchangeRestore:databaseName= DB01\t"})
    ASSERT_TRUE(PeerRestoreAddOption(&settings, text)) << text;
  const TQ::YString xml = PeerRestoreApplyOptions(settings, TQ::YString("<Options/>"));
  TiXmlDocument document;
  document.Parse(xml.c_str());
  ASSERT_NE(document.RootElement(), nullptr) << xml.c_str();
  int exchange = 0, sql = 0;
  for (const TiXmlElement* option = document.RootElement()->FirstChildElement("Option"); option;
       option = option->NextSiblingElement("Option")) {
    const std::string type = option->Attribute("Type") ? option->Attribute("Type") : "";
    if (type == "exchangeRestore") {
      ++exchange;
      EXPECT_STREQ(option->Attribute("destinationType"), "2");
      EXPECT_STREQ(option->Attribute("edbFolderPath"), "F:\\r\\db");
      EXPECT_STREQ(option->Attribute("databaseName"), " DB01\t");
    } else if (type == "SqlRestore") {
      ++sql;
      EXPECT_STREQ(option->Attribute("x"), "1");
    }
  }
  // The checks in the loop run only for elements that were found; the counts prove that they ran,
  // and once per type.
  EXPECT_EQ(exchange, 1) << xml.c_str();
  EXPECT_EQ(sql, 1) << xml.c_str();
}

}  // namespace
