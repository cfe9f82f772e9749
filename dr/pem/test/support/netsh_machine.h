// The netsh stand-in of the wizard tests: the recorder on the machine's
// PATH, its script of replies, and the calls it recorded.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/wizard_machine.h"

namespace wizard_test {

// One reply: the shell pattern of the joined arguments and the reply's
// script (its output and exit code).
struct NetshReply {
  std::string pattern;
  std::string script;
};

inline fs::path NetshFolder() { return LibraryMachine::root() / "bin"; }

// Installs the recorder with these replies; earlier calls are forgotten.
inline void ScriptNetsh(const std::vector<NetshReply>& replies) {
  const fs::path folder = NetshFolder();
  fs::create_directories(folder);
  fs::copy_file(KT_SOURCE_DIR "/dr/pem/test/support/netsh-recorder", folder / "netsh",
                fs::copy_options::overwrite_existing);
  std::ofstream script(folder / "netsh.script");
  for (size_t i = 0; i < replies.size(); ++i) {
    const std::string name = "netsh.reply" + std::to_string(i);
    std::ofstream(folder / name) << replies[i].script << "\n";
    script << replies[i].pattern << "\t" << name << "\n";
  }
  fs::remove(folder / "netsh.log");
  fs::remove(folder / "netsh.count");
}

inline std::vector<std::string> NetshCalls() {
  std::vector<std::string> calls;
  std::ifstream in(NetshFolder() / "netsh.log");
  for (std::string line; std::getline(in, line);) calls.push_back(line);
  return calls;
}

// A reply that prints the text and exits with the code.
inline std::string Reply(const std::string& text, int code = 0) {
  return "cat <<'END'\n" + text + "\nEND\nexit " + std::to_string(code);
}

// The list command's output for adapters of these names.
inline std::string AdapterList(const std::vector<std::string>& names) {
  std::string text =
      "\nAdmin State    State          Type             Interface Name\n"
      "-------------------------------------------------------------------------\n";
  for (const std::string& name : names)
    text += "Enabled        Connected      Dedicated        " + name + "\n";
  return text;
}

// The show command's output of an adapter.
inline std::string AdapterAddresses(bool dhcp, const std::string& address,
                                    const std::string& mask = "255.255.255.0",
                                    const std::string& gateway = "10.0.0.1") {
  std::string text =
      "\nConfiguration for interface \"Eth\"\n    DHCP enabled:                         ";
  text += dhcp ? "Yes\n" : "No\n";
  if (!address.empty()) {
    text += "    IP Address:                           " + address + "\n";
    text += "    Subnet Prefix:                        10.0.0.0/24 (mask " + mask + ")\n";
    text += "    Default Gateway:                      " + gateway + "\n";
    text += "    Gateway Metric:                       1\n";
  }
  text += "    InterfaceMetric:                      25\n";
  return text;
}

}  // namespace wizard_test
