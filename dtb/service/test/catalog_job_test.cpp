// ktspeer building jobs on a running agent's catalog: the job object, the
// selection written into its view and read back, and a backup selection
// under a missing parent refused.
#include <gtest/gtest.h>

#include <sstream>

#include "dtb/service/test/support/catalog_agent.h"

namespace {

class CatalogJobTest : public CatalogPeerTest {
 protected:
  Run Job(std::vector<std::string> args) {
    args.insert(args.begin(), {"job", target_});
    HostProcess peer(peer_, args, Machine());
    const int code = peer.WaitForExit();
    return {code, peer.output()};
  }
  // The lines that begin with a digit: ls's objects, the job's points.
  static std::vector<std::string> Lines(const std::string& output) {
    std::vector<std::string> lines;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line))
      if (!line.empty() && isdigit(static_cast<unsigned char>(line[0]))) lines.push_back(line);
    return lines;
  }
};

TEST_F(CatalogJobTest, PeerSelectsTheAgentsHostInBackupAndRestoreJobs) {
  HostProcess host = StartAgent();
  ASSERT_GT(host.pid(), 0);
  ASSERT_TRUE(AgentRuns()) << host.output();

  Run hosts = Peer({"ls", target_, "%Network%"});
  ASSERT_EQ(hosts.code, 0) << hosts.output;
  const std::vector<std::string> listed = Lines(hosts.output);
  ASSERT_EQ(listed.size(), 1u) << hosts.output;
  ASSERT_EQ(listed[0].substr(0, 5), "1027 ") << hosts.output;
  const std::string node = listed[0].substr(5);

  Run job = Job({"backup", "%Network%\\" + node});
  ASSERT_EQ(job.code, 0) << job.output;
  EXPECT_NE(job.output.find("ktspeer: backup job object id {"), std::string::npos) << job.output;
  const std::vector<std::string> points = Lines(job.output);
  ASSERT_EQ(points.size(), 1u) << job.output;
  EXPECT_EQ(points[0].substr(0, 5), "1027 ") << job.output;
  EXPECT_NE(points[0].find(" selected "), std::string::npos) << job.output;
  EXPECT_NE(points[0].find(node), std::string::npos) << job.output;

  // A restore job selects the same host in its overlay view.
  Run restore = Job({"restore", "%Network%\\" + node});
  ASSERT_EQ(restore.code, 0) << restore.output;
  EXPECT_NE(restore.output.find("ktspeer: restore job object id {"), std::string::npos)
      << restore.output;
  ASSERT_EQ(Lines(restore.output).size(), 1u) << restore.output;
  EXPECT_EQ(Lines(restore.output)[0].substr(0, 5), "1027 ") << restore.output;

  Run missing = Job({"backup", "%Network%\\" + node + "\\none\\file"});
  EXPECT_EQ(missing.code, 1) << missing.output;
  EXPECT_NE(missing.output.find("status 64 ("), std::string::npos) << missing.output;

  StopAgent(host);
}

}  // namespace
