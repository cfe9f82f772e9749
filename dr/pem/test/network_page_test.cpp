// The wizard's network page over the netsh stand-in: the adapters and
// their settings as netsh reports them, and the apply on Next with its
// wait dialog, its error boxes and the address it hands the next page.
#include "dr/pem/network_page.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <QTest>
#include <thread>

#include "dr/pem/network_status_page.h"
#include "dr/pem/pem_catalogue.h"
#include "platform/threads.h"
#include "support/modal_answers.h"
#include "support/netsh_machine.h"
#include "ui/gui/gui_catalogue.h"

namespace {

using namespace wizard_test;

// Patterns for the scripted replies, matched against the arguments joined by '|', with '*'
// standing for any text. Where two patterns fit one call, the earlier reply in the list is given,
// so a special case goes before a general one such as kShow.
const char kList[] = "interface|show|interface";
const char kShow[] = "interface|ip|show|addresses|*";
const char kSet[] = "interface|ip|set|address|*";

// The reading loop's pauses on the GUI thread pass at once.
std::thread::id g_gui;
void SkipGuiPause(uint32_t ms) {
  // Threads other than the GUI thread sleep their full time, so the waits of an apply that run
  // elsewhere keep their real pace.
  if (std::this_thread::get_id() != g_gui)
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

class NetworkPage : public WizardSuite {
 protected:
  static void SetUpTestSuite() {
    // Recorded before the hook goes in. A default thread id equals no running thread, so with
    // g_gui unset each pause would really sleep.
    g_gui = std::this_thread::get_id();
    previous_ = platform::SetPause(&SkipGuiPause);
    StartWizard({});
  }
  static void TearDownTestSuite() {
    // The wizard is stopped while the hook is still in place, the reverse of the order in the
    // set-up.
    StopWizard();
    platform::SetPause(previous_);
  }
  // The variable belongs to the whole process. It is cleared here and not at the end of the test
  // that sets it, because a failed ASSERT leaves that test's lambda early.
  void TearDown() override { unsetenv("KT_TOOL_EXIT"); }

  // The network page, shown afresh over the current script.
  static YNetworkPage& Show(YMainWindow& window) {
    // Going to page 0 first makes the next call a real change of page even when page 1 is already
    // showing, as it is between two cases of a loop. The page asks netsh for the adapters on being
    // shown.
    window.SetPageIndex(0);
    window.SetPageIndex(1);
    // The cast is unchecked and rests on index 1 being the network page.
    return *static_cast<YNetworkPage*>(window.GetCurrentPage());
  }

  // The recorded calls that begin with the given text, in the order they were made. An empty
  // result means no such command ran. The counts expected below hold for one case because
  // scripting netsh begins a new record.
  static std::vector<std::string> Calls(const std::string& start) {
    std::vector<std::string> found;
    for (const std::string& call : NetshCalls())
      if (call.compare(0, start.size(), start) == 0) found.push_back(call);
    return found;
  }

  static inline platform::Pause previous_ = nullptr;
};

TEST_F(NetworkPage, ReadsAdaptersAndTheirSettingsFromNetsh) {
  struct Case {
    const char* name;
    std::vector<NetshReply> replies;
    std::vector<QString> adapters;
    QString selected, address, mask, gateway;
    // Whether DHCP is ticked, whether that box can be changed, and whether the address can be
    // edited. The box can be changed whenever an adapter is selected; the address field also needs
    // DHCP to be off.
    bool dhcpChecked, dhcpEnabled, fieldsEnabled;
  };
  const std::string both = AdapterList({"Eth 1", "Local Area Connection 2"});
  // The page takes the first adapter that is static or has an address. In the third case "Eth 1"
  // is on DHCP without one, so the selection passes to "Local Area Connection 2" with 192.168.1.7.
  // In the fourth neither qualifies: both names stay in the list, none is selected and the fields
  // read "<unknown>".
  const std::vector<Case> cases = {
      {"static adapter stays selected",
       {{kList, Reply(both)}, {"*name=Eth 1", Reply(AdapterAddresses(false, "10.0.0.5"))}},
       {"Eth 1", "Local Area Connection 2"},
       "Eth 1",
       "10.0.0.5",
       "255.255.255.0",
       "10.0.0.1",
       false,
       true,
       true},
      {"DHCP adapter shows its values greyed",
       {{kList, Reply(both)}, {kShow, Reply(AdapterAddresses(true, "10.0.0.9"))}},
       {"Eth 1", "Local Area Connection 2"},
       "Eth 1",
       "10.0.0.9",
       "255.255.255.0",
       "10.0.0.1",
       true,
       true,
       false},
      {"DHCP adapter without address gives way",
       {{kList, Reply(both)},
        {"*name=Eth 1", Reply(AdapterAddresses(true, ""))},
        {kShow, Reply(AdapterAddresses(false, "192.168.1.7", "255.255.0.0", "192.168.1.1"))}},
       {"Eth 1", "Local Area Connection 2"},
       "Local Area Connection 2",
       "192.168.1.7",
       "255.255.0.0",
       "192.168.1.1",
       false,
       true,
       true},
      {"every adapter on DHCP without address: none selected",
       {{kList, Reply(both)}, {kShow, Reply(AdapterAddresses(true, ""))}},
       {"Eth 1", "Local Area Connection 2"},
       "",
       "<unknown>",
       "<unknown>",
       "<unknown>",
       false,
       false,
       false},
      {"netsh failing without output",
       {},
       {},
       "",
       "<unknown>",
       "<unknown>",
       "<unknown>",
       false,
       false,
       false},
  };
  RunWizard([&](YMainWindow& window) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // The script must be in place before the page is shown, since showing it is what runs netsh.
      ScriptNetsh(c.replies);
      YNetworkPage& page = Show(window);
      std::vector<QString> adapters;
      for (int i = 0; i < page.m_pInterfaces->count(); ++i)
        adapters.push_back(page.m_pInterfaces->itemText(i));
      EXPECT_EQ(adapters, c.adapters);
      // The text is empty when no adapter is selected, which is how the cases write "none".
      EXPECT_EQ(page.m_pInterfaces->currentText(), c.selected);
      EXPECT_EQ(page.m_pIpAddress->text(), c.address);
      EXPECT_EQ(page.m_pNetmask->text(), c.mask);
      EXPECT_EQ(page.m_pGateway->text(), c.gateway);
      EXPECT_EQ(page.m_pDhcp->isChecked(), c.dhcpChecked);
      EXPECT_EQ(page.m_pDhcp->isEnabled(), c.dhcpEnabled);
      EXPECT_EQ(page.m_pIpAddress->isEnabled(), c.fieldsEnabled);
    }
    // The name with a blank reaches netsh whole, in one argument.
    ScriptNetsh({{kList, Reply(both)}});
    Show(window);
    // The show command has no reply in this script, and none is needed: the check is on the
    // recorded call. Arguments are divided by '|', so a name split at its blank would read
    // "name=Eth|1".
    EXPECT_EQ(Calls("interface|ip|show").front(), "interface|ip|show|addresses|name=Eth 1");
  });
}

TEST_F(NetworkPage, WithoutNetshTheFieldsStayUnknown) {
  ScriptNetsh({});
  // Removed after the scripting, so that there is no program to start at all. That differs from
  // the case above, where netsh runs but fails without output.
  fs::remove(NetshFolder() / "netsh");
  RunWizard([&](YMainWindow& window) {
    YNetworkPage& page = Show(window);
    EXPECT_EQ(page.m_pInterfaces->count(), 0);
    EXPECT_EQ(page.m_pIpAddress->text(), "<unknown>");
    EXPECT_FALSE(page.m_pDhcp->isChecked());
    EXPECT_FALSE(page.m_pDhcp->isEnabled());
  });
}

// One apply: the adapter's settings before, the fields the operator sets,
// the replies of the set and show commands and the answers to the boxes.
struct Apply {
  // Not just a label: the test looks for "30 rounds" in it to decide whether the show commands are
  // counted.
  const char* name;
  // What the page reads before the apply. On an adapter already on DHCP, a failing DHCP command is
  // passed over without a box.
  bool adapterOnDhcp;
  // Also picks the set command the test expects, the short "dhcp" form or the static one with its
  // three addresses.
  bool chooseDhcp;
  // The value "10.0.0" marks the case in which no set command may run. The DHCP cases leave it
  // empty and still move on.
  QString gateway;
  std::string setReply;
  std::string showReply;  // after the set
  // One button for each expected box, in the order the boxes appear.
  std::vector<QMessageBox::StandardButton> answers;
  bool cancelProgress;
  // Expected.
  bool movedOn;
  // The address the window holds afterwards. Empty means that the apply left the window's earlier
  // value alone.
  QString address;
  size_t boxes;
  // A part of the first box's text, looked at when boxes is not 0.
  const char* boxHolds;
};

TEST_F(NetworkPage, AppliesTheSettingsAndHandsTheAddressOn) {
  // The show command answers without an address twice after the set, then
  // with the new one.
  const std::string slowShow =
      "n=$(cat \"$(dirname \"$0\")/netsh.count\" 2>/dev/null || echo 0)\n"
      "echo $((n + 1)) > \"$(dirname \"$0\")/netsh.count\"\n"
      "if [ \"$n\" -lt 3 ]; then echo 'DHCP enabled: No'; else echo 'IP Address: 10.0.0.5'; fi";
  // A set command that fails is passed over when the adapter was on DHCP or netsh says DHCP is
  // already enabled. Other failures ask: Cancel stays on the page, Ignore goes on to wait for the
  // address. If 30 show commands bring no address a box asks again, and Ignore then hands on
  // "<unknown>".
  const std::vector<Apply> cases = {
      {"a gateway of three parts runs nothing",
       false,
       false,
       "10.0.0",
       Reply(""),
       slowShow,
       {},
       false,
       false,
       "",
       0,
       ""},
      {"static",
       false,
       false,
       "10.0.0.1",
       Reply("Ok."),
       slowShow,
       {},
       false,
       true,
       "10.0.0.5",
       0,
       ""},
      {"a failing DHCP command on an adapter on DHCP",
       true,
       true,
       "",
       Reply("busy", 1),
       Reply("IP Address: 10.0.0.9"),
       {},
       false,
       true,
       "10.0.0.9",
       0,
       ""},
      {"DHCP is already enabled",
       false,
       true,
       "",
       Reply("DHCP is already enabled on this interface.", 1),
       Reply("IP Address: 10.0.0.9"),
       {},
       false,
       true,
       "10.0.0.9",
       0,
       ""},
      {"another failure, Cancel",
       false,
       false,
       "10.0.0.1",
       Reply("The parameter is wrong.", 1),
       slowShow,
       {QMessageBox::Cancel},
       false,
       false,
       "",
       1,
       "Exit code: 1"},
      {"another failure, Ignore",
       false,
       false,
       "10.0.0.1",
       Reply("The parameter is wrong.", 1),
       slowShow,
       {QMessageBox::Ignore},
       false,
       true,
       "10.0.0.5",
       1,
       "Exit code: 1"},
      {"progress Cancel",
       false,
       false,
       "10.0.0.1",
       "echo $$ > \"$(dirname \"$0\")/netsh.pid\"\nexec sleep 600",
       slowShow,
       {},
       true,
       false,
       "<unknown>",
       0,
       ""},
      {"no address in 30 rounds, Ignore",
       false,
       false,
       "10.0.0.1",
       Reply("Ok."),
       Reply("DHCP enabled: No"),
       {QMessageBox::Ignore},
       false,
       true,
       "<unknown>",
       1,
       "unable to determine your current IP address"},
      {"no address in 30 rounds, Cancel",
       false,
       false,
       "10.0.0.1",
       Reply("Ok."),
       Reply("DHCP enabled: No"),
       {QMessageBox::Cancel},
       false,
       false,
       "<unknown>",
       1,
       "unable to determine your current IP address"},
  };
  RunWizard([&](YMainWindow& window) {
    for (const Apply& c : cases) {
      SCOPED_TRACE(c.name);
      ScriptNetsh({{kList, Reply(AdapterList({"Eth 1"}))},
                   {kSet, c.setReply},
                   {"*", Reply(AdapterAddresses(c.adapterOnDhcp, "10.0.0.7"))}});
      YNetworkPage& page = Show(window);
      // For the DHCP cases the address and mask set below are still filled in, and the expected
      // command shows that they are not sent.
      page.m_pDhcp->setChecked(c.chooseDhcp);
      page.m_pIpAddress->setText("10.0.0.5");
      page.m_pNetmask->setText("255.255.255.0");
      page.m_pGateway->setText(c.gateway);
      // After the page read the adapter, the show command answers as the
      // case has it.
      ScriptNetsh(
          {{kList, Reply(AdapterList({"Eth 1"}))}, {kSet, c.setReply}, {kShow, c.showReply}});
      // A marker that tells an address left alone from one set to "<unknown>". A refused gateway
      // or Cancel on a failed set keeps it; Cancel in the wait dialog does not.
      window.m_ipAddress = "before";
      // Everything is queued before the click, because the whole apply with its boxes runs inside
      // click() and the checks follow it directly.
      ModalAnswers answers;
      // Once netsh runs its set command.
      if (c.cancelProgress)
        answers.CancelProgress([] { return fs::exists(NetshFolder() / "netsh.pid"); });
      for (QMessageBox::StandardButton b : c.answers) answers.Box(b);
      window.m_pNext->click();

      EXPECT_TRUE(answers.Done());
      // An ASSERT, because the first text is read by index below. It leaves the lambda, so the
      // remaining cases are not run after a failure.
      ASSERT_EQ(static_cast<size_t>(answers.Texts().size()), c.boxes)
          << answers.Texts().join("\n").toStdString();
      if (c.boxes) {
        EXPECT_TRUE(answers.Texts()[0].contains(c.boxHolds)) << answers.Texts()[0].toStdString();
      }
      EXPECT_EQ(window.GetPageIndex(), c.movedOn ? 2 : 1);
      EXPECT_EQ(window.m_ipAddress, c.address.isEmpty() ? QString("before") : c.address);
      if (c.movedOn) {
        auto* status = static_cast<YNetworkStatusPage*>(window.GetCurrentPage());
        EXPECT_EQ(status->m_pIpAddressValue->text(), c.address);
      }
      const std::vector<std::string> sets = Calls("interface|ip|set");
      if (c.gateway == "10.0.0") {
        EXPECT_TRUE(sets.empty());
      } else if (c.chooseDhcp) {
        EXPECT_EQ(sets, std::vector<std::string>{"interface|ip|set|address|Eth 1|dhcp"});
      } else {
        EXPECT_EQ(sets,
                  std::vector<std::string>{
                      "interface|ip|set|address|Eth 1|static|10.0.0.5|255.255.255.0|10.0.0.1|1"});
      }
      if (std::string(c.name).find("30 rounds") != std::string::npos) {
        // The show commands the page ran when it was shown are not among these, since netsh was
        // scripted again after that.
        EXPECT_EQ(Calls("interface|ip|show").size(), 30u);
      }
      if (c.cancelProgress) {
        EXPECT_FALSE(page.GetProgressDialog()->isVisible());
        // The killed netsh is gone.
        const pid_t pid = std::stoi(Slurp(NetshFolder() / "netsh.pid"));
        // Signal 0 sends nothing and tests whether the process exists. A killed child that nobody
        // has waited for would still be found, so this also shows that it was reaped.
        EXPECT_NE(kill(pid, 0), 0);
        // A file left behind would make the cancel condition of a later case true before its netsh
        // had started.
        fs::remove(NetshFolder() / "netsh.pid");
      }
    }
  });
}

TEST_F(NetworkPage, LoadDriverPassesTheInfWholeAndReportsTheOutcome) {
  // Blanks in both the folder and the file name, so a path split on its way to the tool would show
  // up in the record.
  const fs::path inf = LibraryMachine::root() / "C" / "My Drivers" / "net card.inf";
  fs::create_directories(inf.parent_path());
  std::ofstream(inf) << "[Version]\n";
  // The tool below the system root.
  WriteRecorder(LibraryMachine::root() / "C/Windows/System32/drvload.exe",
                LibraryMachine::root() / "drvload.log");
  ScriptNetsh({{kList, Reply(AdapterList({"Eth 1"}))}});
  RunWizard([&](YMainWindow& window) {
    YNetworkPage& page = Show(window);
    for (const char* exit : {"0", "1"}) {
      SCOPED_TRACE(exit);
      // Without this the second round would find the lines of both rounds in the record.
      ClearRecorded("drvload");
      // The exit code the recording tool takes from its environment: "0" leads to the loaded
      // message, "1" to the failed one.
      setenv("KT_TOOL_EXIT", exit, 1);
      ModalAnswers answers;
      // Queued in the order the page asks, first the file dialog and then the box with the
      // outcome.
      answers.ChooseFile(QString::fromStdString(inf.string())).Box(QMessageBox::Ok);
      page.m_pLoadDriver->click();
      ASSERT_TRUE(answers.Done());
      // value(0) gives an empty string when there was no box, so the comparison fails without
      // reading past the list.
      EXPECT_EQ(answers.Texts().value(0),
                GuiText(exit[0] == '0' ? PEM_DRIVER_LOADED : PEM_DRIVER_FAILED));
      // One argument: the chosen file in its Windows form.
      EXPECT_EQ(Recorded("drvload"), "C:\\My Drivers\\net card.inf\n");
    }
  });
}

}  // namespace
