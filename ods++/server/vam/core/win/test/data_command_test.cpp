// The backup server's data commands against the volume agent in ktwinsvc,
// sent by "ktspeer vam": the object's backup road (open, the statistics
// pieces and the object XML stream until their end, commit and close on
// connections of one session)
// and its restore road (open, the finalize piece, close).
#include <gtest/gtest.h>

#include <string>

#include "dtb/service/test/support/catalog_agent.h"

namespace {

const char kObject[] = "System State/Event Logs";

class VamDataCommandTest : public CatalogPeerTest {
 protected:
  void SetUp() override {
    CatalogPeerTest::SetUp();
    LinkVolumeAgentModules("app");
  }

  static bool Has(const std::string& output, const std::string& line) {
    return output.find(line) != std::string::npos;
  }
};

TEST_F(VamDataCommandTest, ABackupPullsThePiecesToTheirEndAndCloses) {
  HostProcess host = StartAgent("INIT,VAM_OBJECT,CRITICAL");
  ASSERT_TRUE(AgentRuns()) << host.output() << TraceText("app");
  HostProcess vam(peer_, {"vam", target_, kObject}, Machine());
  const int code = vam.WaitForExit();
  const std::string out = vam.output();
  EXPECT_TRUE(Has(out, "ktspeer: phase 34: status 0"));
  EXPECT_TRUE(Has(out, "ktspeer: phase 32: status 0"));
  EXPECT_TRUE(Has(out, "ktspeer: phase 33: status 0"));
  EXPECT_TRUE(Has(out, "ktspeer: task released"));
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(Has(out, "ktspeer: vam command 1: status 0 ("));
  EXPECT_TRUE(Has(out, "), reply 72 bytes"));
  // The first reply: the header and the statistics piece; Finalize's
  // statistics piece follows (in that reply when the object had ended
  // already), then the end of the data.
  const size_t first = out.find("ktspeer: vam command 48: status 0 (");
  ASSERT_NE(first, std::string::npos) << out;
  const size_t next = out.find('\n', first) + 1;
  EXPECT_EQ(out.compare(next, 35, "ktspeer: piece info-stats:Size-516:"), 0) << out;
  size_t statistics = 0;
  for (size_t at = out.find("ktspeer: piece info-stats:Size-516:"); at != std::string::npos;
       at = out.find("ktspeer: piece info-stats:Size-516:", at + 1))
    ++statistics;
  EXPECT_EQ(statistics, 2u) << out;
  // The object XML: one stream of a plain group, its data's hash the one
  // its end piece carries.
  EXPECT_TRUE(Has(out,
                  "ktspeer: piece data-begin:Size-88:Flags-1:Skip-0:Group-4294967295:"
                  "SubGroup-0:"))
      << out;
  EXPECT_TRUE(Has(out, ":object:xml:Offset-")) << out;
  EXPECT_TRUE(Has(out, "ktspeer: piece data-end:Size-150:Flags-2:Skip-0:Group-4294967295:")) << out;
  EXPECT_TRUE(Has(out, "ktspeer: stream hash of group 4294967295 sub-group 0 matches")) << out;
  EXPECT_FALSE(Has(out, " differs: ")) << out;
  EXPECT_TRUE(Has(out, "the last: status 5118"));
  EXPECT_TRUE(Has(out,
                  "ktspeer: vam command 16: status 0 (The operation completed successfully), "
                  "reply 48 bytes"));
  EXPECT_TRUE(Has(out, "ktspeer: vam command 2: status 0 ("));
  const std::string trace = TraceText("app");
  EXPECT_TRUE(Has(trace, "Successfully opened object for backup, server commit id ")) << trace;
  EXPECT_TRUE(Has(trace, "Backup close successful Event Logs:")) << trace;
  EXPECT_FALSE(Has(trace, "Auto-releasing object due to connection loss")) << trace;
  StopAgent(host);
}

TEST_F(VamDataCommandTest, ARestoreSendsTheFinalizePieceAndClosesWithItsResult) {
  HostProcess host = StartAgent("INIT,VAM_OBJECT,CRITICAL");
  ASSERT_TRUE(AgentRuns()) << host.output() << TraceText("app");
  HostProcess vam(peer_, {"vam", target_, kObject, "--restore"}, Machine());
  const int code = vam.WaitForExit();
  const std::string out = vam.output();
  EXPECT_TRUE(Has(out, "ktspeer: phase 80: status 0"));
  EXPECT_TRUE(Has(out, "ktspeer: phase 48: status 0"));
  EXPECT_TRUE(Has(out, "ktspeer: phase 49: status 0"));
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(Has(out, "ktspeer: vam command 32: status 0 ("));
  EXPECT_TRUE(Has(out, "), reply 56 bytes"));
  EXPECT_TRUE(Has(out, "ktspeer: vam command 49: status 0 ("));
  EXPECT_TRUE(Has(out, "), reply 52 bytes"));
  EXPECT_TRUE(Has(out, "ktspeer: restore result "));
  StopAgent(host);
}

}  // namespace
