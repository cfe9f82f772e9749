// The LDAP client over "directory.ini" (base and filter matching, values,
// results in turn, no server without the file) and the cluster API over
// "cluster.ini" (nodes in order, a name that does not fit, no cluster).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/cluster_api.h"
#include "platform/host_error.h"
#include "platform/ldap_client.h"
#include "platform/test/support/temp_machine.h"
#include "platform/utf16_text.h"

namespace {

// Drives the LDAP and cluster functions the way a program does that loads them at run time:
// LoadLibrary, then each function by name through Entry, cast to its type. The answers come from
// an ini file that the test writes into the machine's root before the first call. Afterwards the
// tests check that the objects were given back and read the log of calls kept in the same root.
// Entry does not check the name, so a missing function shows only when it is called.
template <typename F>
F Entry(HANDLE library, const char* name) {
  return reinterpret_cast<F>(platform::GetProcAddress(library, name));
}

std::string Narrow(const char16_t* text) {
  std::string out;
  platform::Utf16ToUtf8Text(text, &out);
  return out;
}

// A missing file gives an empty text, so a search in a log that was never written simply finds
// nothing.
std::string Text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(DirectoryStandIns, ASearchMatchesBaseAndFilterAndResultsComeInTurn) {
  TempMachine machine;
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // library reads it. A repeated key, such as member, gives one attribute with several values, and
  // ldap_bind_s lists the results of successive binds.
  std::ofstream(machine.root() + "/directory.ini")
      << "[entry:CN=A,DC=x,DC=y]\nobjectclass=group\nname=A\nmember=1\nmember=2\n"
         "[entry:CN=B,DC=x,DC=y]\nobjectclass=user\nname=B\n"
         "[entry:CN=C,DC=other]\nobjectclass=group\nname=C\n"
         "[results]\nldap_bind_s=0x31,0\n";
  HANDLE library = platform::LoadLibrary("wldap32.dll");
  ASSERT_NE(library, nullptr);
  auto init = Entry<platform::ldap_initWFn>(library, "ldap_initW");
  auto connect = Entry<platform::ldap_connectFn>(library, "ldap_connect");
  auto bind = Entry<platform::ldap_bind_sWFn>(library, "ldap_bind_sW");
  auto search = Entry<platform::ldap_search_sWFn>(library, "ldap_search_sW");
  auto first = Entry<platform::ldap_first_entryFn>(library, "ldap_first_entry");
  auto next = Entry<platform::ldap_next_entryFn>(library, "ldap_next_entry");
  auto values = Entry<platform::ldap_get_valuesWFn>(library, "ldap_get_valuesW");
  auto count = Entry<platform::ldap_count_valuesWFn>(library, "ldap_count_valuesW");
  auto valueFree = Entry<platform::ldap_value_freeWFn>(library, "ldap_value_freeW");
  auto msgFree = Entry<platform::ldap_msgfreeFn>(library, "ldap_msgfree");
  auto unbind = Entry<platform::ldap_unbindFn>(library, "ldap_unbind");

  platform::LDAP* ld = init(nullptr, platform::LDAP_PORT);
  ASSERT_NE(ld, nullptr);
  ASSERT_EQ(connect(ld, nullptr), 0u);
  EXPECT_EQ(bind(ld, nullptr, nullptr, platform::LDAP_AUTH_NEGOTIATE), 0x31u);  // its first turn
  ASSERT_EQ(bind(ld, nullptr, nullptr, platform::LDAP_AUTH_NEGOTIATE), 0u);
  char16_t name[] = u"name";
  char16_t member[] = u"member";
  // The list of attribute names ends with a null pointer.
  char16_t* attributes[] = {name, member, nullptr};
  platform::LDAPMessage* result = nullptr;
  // Base and filter are written in another case than the file, so both must match regardless of
  // case. Of the three entries only A is both under the base and a group.
  ASSERT_EQ(search(ld, u"dc=X,dc=Y", platform::LDAP_SCOPE_SUBTREE, u"(objectClass=GROUP)",
                   attributes, 0, &result),
            0u);
  platform::LDAPMessage* entry = first(ld, result);
  ASSERT_NE(entry, nullptr);
  char16_t** names = values(ld, entry, u"NAME");
  ASSERT_NE(names, nullptr);
  EXPECT_EQ(Narrow(names[0]), "A");
  // The arrays from values belong to the caller and are given back one by one, before the result
  // and the connection.
  valueFree(names);
  char16_t** members = values(ld, entry, u"member");
  EXPECT_EQ(count(members), 2u);
  valueFree(members);
  // A missing attribute gives null instead of an empty array, so there is nothing to free.
  EXPECT_EQ(values(ld, entry, u"missing"), nullptr);
  EXPECT_EQ(next(ld, entry), nullptr);  // B is no group, C lies elsewhere
  msgFree(result);
  unbind(ld);
  EXPECT_EQ(platform::LdapLiveObjects(), 0u);
  const std::string calls = Text(machine.root() + "/ldap.calls");
  // A null name and null credentials are logged as "-", and 0x486 is the method,
  // LDAP_AUTH_NEGOTIATE. This is the bind that failed with 0x31.
  EXPECT_NE(calls.find("ldap_bind_s\t- - 0x486\t0x00000031\n"), std::string::npos) << calls;
  // The log keeps the caller's spelling. 2 is the subtree scope, and the 0 after the attribute
  // names is the argument that follows them in the call.
  EXPECT_NE(calls.find("ldap_search_s\tdc=X,dc=Y 2 (objectClass=GROUP) name member 0\t"),
            std::string::npos)
      << calls;

  // Without the file no directory server answers.
  std::remove((machine.root() + "/directory.ini").c_str());
  // Init still succeeds without a server; the failure comes with connect. The connection has to be
  // released all the same.
  ld = init(nullptr, platform::LDAP_PORT);
  EXPECT_EQ(connect(ld, nullptr), platform::LDAP_SERVER_DOWN);
  unbind(ld);
  platform::FreeLibrary(library);
}

TEST(DirectoryStandIns, AClusterListsItsNodesInOrder) {
  TempMachine machine;
  std::ofstream(machine.root() + "/cluster.ini")
      << "[csv:C:\\ClusterStorage\\Volume1\\]\n[cluster:EXVS1]\nnodes=NODEA,A-MUCH-LONGER-NODE\n";
  HANDLE library = platform::LoadLibrary("clusapi.dll");
  ASSERT_NE(library, nullptr);
  auto open = Entry<platform::OpenClusterFn>(library, "OpenCluster");
  auto close = Entry<platform::CloseClusterFn>(library, "CloseCluster");
  auto openEnum = Entry<platform::ClusterOpenEnumFn>(library, "ClusterOpenEnum");
  auto enumerate = Entry<platform::ClusterEnumFn>(library, "ClusterEnum");
  auto closeEnum = Entry<platform::ClusterCloseEnumFn>(library, "ClusterCloseEnum");

  EXPECT_EQ(open(u"NOSUCH"), nullptr);
  // OpenCluster returns null and leaves the reason in the last error, while the enumeration
  // functions return their error directly.
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_CLUSTER_NOT_FOUND);
  // Cluster names match regardless of case: the file says EXVS1.
  platform::HCLUSTER_RECORD* cluster = open(u"exvs1");
  ASSERT_NE(cluster, nullptr);
  platform::HCLUSENUM_RECORD* nodes = openEnum(cluster, platform::CLUSTER_ENUM_NODE);
  char16_t name[8] = {};
  // length goes in as the room in characters and comes back as the length of the name, so it is
  // set again before each call. NODEA and its terminator take 6 of the 8.
  uint32_t type = 0, length = 8;
  ASSERT_EQ(enumerate(nodes, 0, &type, name, &length), 0u);
  EXPECT_EQ(Narrow(name), "NODEA");
  length = 8;
  EXPECT_EQ(enumerate(nodes, 1, &type, name, &length), ERROR_MORE_DATA);
  // The 18 characters of A-MUCH-LONGER-NODE without the terminator; a caller needs room for 19.
  EXPECT_EQ(length, 18u);
  length = 8;
  // Two nodes have the indexes 0 and 1, so 2 ends the list.
  EXPECT_EQ(enumerate(nodes, 2, &type, name, &length), ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(closeEnum(nodes), 0u);
  EXPECT_TRUE(close(cluster));
  EXPECT_EQ(platform::ClusterApiLiveObjects(), 0u);
  EXPECT_NE(Text(machine.root() + "/cluster.calls").find("OpenCluster exvs1\n"), std::string::npos);
  platform::FreeLibrary(library);
}

}  // namespace
