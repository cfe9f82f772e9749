// The wizard's restore progress, started with -drDebug: the catcher of
// the agent's events, the network status page that follows the disaster
// recovery object's restore, and the restore status page's phases, which
// under -drDebug leave the disks, the page file and the trace alone.
#include <gtest/gtest.h>

#include <QTest>
#include <regex>

#include "dr/pem/network_status_page.h"
#include "dr/pem/status_page.h"
#include "dr/pem/volume_select_page.h"
#include "sup++/core/y_variant.h"
#include "sup++/test/support/disk_image_tools.h"
#include "sup++/trace/y_log_base.h"
#include "sup/core/global_objects.h"
#include "support/modal_answers.h"
#include "support/source_model.h"
#include "support/wizard_machine.h"

namespace {

using namespace wizard_test;

// One id for all the events here, so a second TaskEnded() stands for another end under the same
// id. The object, file and data events carry no id.
constexpr uint64_t kTask = 0x7000400000001ull;

void PhaseEvent(uint32_t opcode) {
  TQ::YEvent::Raise(YVamStatusCatcher::TASK_PHASE_EVENT, TQ::YVariant(kTask), TQ::YVariant(opcode));
}
void TaskEnded() { TQ::YEvent::Raise(YVamStatusCatcher::TASK_ENDED_EVENT, TQ::YVariant(kTask)); }
void RestoreObject(const char* path) {
  TQ::YEvent::Raise(YVamStatusCatcher::RESTORE_OBJECT_EVENT, TQ::YVariant(path));
}
void RestoreFile(const std::string& path) {
  TQ::YEvent::Raise(YVamStatusCatcher::RESTORE_FILE_EVENT, TQ::YVariant(path.c_str()));
}
void RestoreData(uint32_t bytes) {
  TQ::YEvent::Raise(YVamStatusCatcher::RESTORE_DATA_EVENT, TQ::YVariant(bytes));
}

// The document on the debug volume: the folder X below the machine's root is the wizard's X:\, so
// this is the file X:\Serverinfo\serverinfo.xml.
fs::path Document() { return LibraryMachine::root() / "X" / "Serverinfo" / "serverinfo.xml"; }

class RestoreProgress : public WizardSuite {
 protected:
  // The debug volume is X:; one blank 96 MiB disk.
  static void SetUpTestSuite() {
    // The callback prepares the machine's root, makes the disk image there and returns the text
    // that describes the disk.
    StartWizard({"-drDebug", "-configuration.drDebugPath=X:\\"}, "offscreen",
                [](const fs::path& root) {
                  MakeEmptyImage(DiskImagePath(root.string(), 0), 96 * kMiB);
                  return std::string("[disk0]\nimage=disk0.img\nbus=sata\n");
                });
  }
  static void TearDownTestSuite() { StopWizard(); }

  static YNetworkStatusPage& ShowStatus(YMainWindow& window) {
    window.SetPageIndex(2);
    return *static_cast<YNetworkStatusPage*>(window.GetCurrentPage());
  }
};

TEST_F(RestoreProgress, NetworkStatusFollowsTheRestoreJobAndTheDisasterRecoveryObject) {
  RunWizard([](YMainWindow& window) {
    window.m_ipAddress = "10.0.0.5";
    YNetworkStatusPage& page = ShowStatus(window);
    EXPECT_EQ(page.m_pIpAddressValue->text(), "10.0.0.5");
    EXPECT_FALSE(window.IsNextEnabled());
    EXPECT_TRUE(window.IsBackEnabled());
    EXPECT_TRUE(page.m_pRestoreMessage->text().contains("https://account.varnolt.example"));
    struct Case {
      std::function<void()> raise;
      const char* status;
    };
    // The cases build on one another in this order. An ordinary object such as "MACHINE\C:" leaves
    // the text as it was; the disaster recovery object changes it.
    const Case cases[] = {
        {[] { PhaseEvent(0x600000A); }, "Awaiting connection..."},
        {[] { PhaseEvent(0x600000F); }, "Beginning restore process..."},
        {[] { RestoreObject("MACHINE\\C:"); }, "Beginning restore process..."},
        {[] { RestoreObject("MACHINE\\System State\\Disaster Recovery"); },
         "Restoring vital information..."},
    };
    for (const Case& c : cases) {
      c.raise();  // returns once the handlers have run
      // Lets updates queued for the GUI thread reach the label before it is read.
      QCoreApplication::processEvents();
      EXPECT_EQ(page.m_pStatusText->text(), c.status);
    }
    // Events change the text but do not turn the page. That waits for the document, as the poll
    // test shows.
    EXPECT_EQ(window.GetPageIndex(), 2);
  });
}

TEST_F(RestoreProgress, CatcherEndsTheRestoreOnlyAfterAnotherObject) {
  YVamStatusCatcher catcher;
  RestoreObject("MACHINE\\System State\\Disaster Recovery");
  // The end of a task that restored just the disaster recovery object does not count as the end of
  // the restore.
  TaskEnded();
  EXPECT_FALSE(catcher.IsRestoreDone());
  // An object whose name only ends like it is another object.
  RestoreObject("MACHINE\\Old Disaster Recovery");
  // Beginning another object is not enough; the task's end has to follow it.
  EXPECT_FALSE(catcher.IsRestoreDone());
  TaskEnded();
  EXPECT_TRUE(catcher.IsRestoreDone());
  EXPECT_EQ(catcher.GetCurrentObject(), "MACHINE\\Old Disaster Recovery");
}

TEST_F(RestoreProgress, ContainersOfTheDisasterRecoveryObjectDoNotEndTheRestore) {
  struct Case {
    std::vector<const char*> objects;  // begun in this order by one task
    // True when the task began some object other than the disaster recovery object and the
    // containers above it.
    bool done;
  };
  // Containers are matched by whole path parts. "MACHINE\System State" lies above the disaster
  // recovery object and is not counted, while "MACHINE\System" is merely the beginning of the same
  // text and is. In the last case it is the Registry object that makes the restore count as done.
  const Case cases[] = {
      // A server restores the object's container on its way.
      {{"MACHINE\\System State", "MACHINE\\System State\\Disaster Recovery"}, false},
      // A folder whose name only begins like the container's.
      {{"MACHINE\\System", "MACHINE\\System State\\Disaster Recovery"}, true},
      {{"MACHINE\\C:", "MACHINE\\System State", "MACHINE\\System State\\Disaster Recovery"}, true},
      // The container again, with another object below it.
      {{"MACHINE\\System State", "MACHINE\\System State\\Disaster Recovery",
        "MACHINE\\System State", "MACHINE\\System State\\Registry"},
       true},
  };
  for (const Case& c : cases) {
    // A new catcher for each case, since a catcher remembers the objects it has seen.
    YVamStatusCatcher catcher;
    for (const char* object : c.objects) RestoreObject(object);
    TaskEnded();
    EXPECT_EQ(catcher.IsRestoreDone(), c.done) << c.objects.front() << " ... " << c.objects.back();
  }
  // The walk: the disaster recovery task, then the system's.
  YVamStatusCatcher catcher;
  RestoreObject("MACHINE\\System State");
  RestoreObject("MACHINE\\System State\\Disaster Recovery");
  TaskEnded();
  EXPECT_FALSE(catcher.IsRestoreDone());
  // The earlier end is not counted afterwards: once "MACHINE\C:" has begun, the restore is done at
  // the next end and not before.
  RestoreObject("MACHINE\\C:");
  EXPECT_FALSE(catcher.IsRestoreDone());
  TaskEnded();
  EXPECT_TRUE(catcher.IsRestoreDone());
}

TEST_F(RestoreProgress, CatcherShortensTheFileAndCountsFilesAndData) {
  YVamStatusCatcher catcher;
  // Grows to at least 200 characters as C:\folder2\folder10\folder19 and so on, each folder
  // numbered with the length so far.
  std::string path = "C:";
  while (path.size() < 200) path += "\\folder" + std::to_string(path.size());
  RestoreFile(path + "\\last.txt");
  RestoreFile("C:\\a.txt");
  RestoreFile("C:\\b.txt");
  // 4096 + 1024 = 5120 bytes, the 5 KB of the total at 1024 bytes to the KB.
  RestoreData(4096);
  RestoreData(1024);
  EXPECT_EQ(catcher.GetCurrentFile(), "C:\\b.txt");
  // The same path as the first file, counted again: four events make four files.
  RestoreFile(path + "\\last.txt");
  // The long path is cut to exactly 80 characters, while the short one above came back unchanged.
  EXPECT_EQ(catcher.GetCurrentFile().size(), 80u) << catcher.GetCurrentFile();
  // The rates depend on how long the test took, so the pattern leaves their numbers and unit open
  // and fixes just the totals.
  const std::string text = catcher.GetThroughputText();
  EXPECT_TRUE(
      std::regex_match(text, std::regex("Throughput: [0-9]+ files/(sec|min) \\(.+/(sec|min)\\)\n"
                                        "Total: 4 files \\(5(\\.0+)? KB\\)")))
      << text;
}

TEST_F(RestoreProgress, PollMovesOnWhenTheDocumentAppearsAndStopsWhenLeft) {
  // A document left by another test would let the poll move on at once, before Back could be
  // tried.
  fs::remove(Document());
  RunWizard([](YMainWindow& window) {
    YNetworkStatusPage& page = ShowStatus(window);
    EXPECT_TRUE(page.IsPolling());
    window.m_pBack->click();
    EXPECT_EQ(window.GetPageIndex(), 1);
    // Leaving the page has to stop the poll, or a document appearing later would turn the page
    // under the operator.
    EXPECT_FALSE(page.IsPolling());
    ShowStatus(window);
    EXPECT_TRUE(page.IsPolling());

    // No events: the poll alone finds the document.
    ModalAnswers closesBoxes;
    fs::create_directories(Document().parent_path());
    std::ofstream(Document()) << "<serverInfo/>";
    // At least 3, so that the wait also ends if the wizard has already gone beyond the next page.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.GetPageIndex() >= 3; }, 10000));
    EXPECT_EQ(page.m_pStatusText->text(), "Restoring file system...");
    EXPECT_FALSE(page.IsPolling());
  });
}

TEST_F(RestoreProgress, UnderDrDebugAnUnplaceableBootVolumeStillLetsNextOn) {
  // The source had disks of 512 and 64 MiB, and this machine has one of 96 MiB. The disk with
  // "Windows" does not fit and the one with "Data" does, hence "Only 1 of 2 drives" in the box.
  SaveSourceModel(
      SourceModel({512 * kMiB, 64 * kMiB}, {{"Windows", 0, true, true}, {"Data", 1, false, false}}),
      "X:\\Serverinfo\\serverinfo.xml");
  RunWizard([](YMainWindow& window) {
    ModalAnswers answers;
    // Queued before the page is shown, as the box comes up through showing it. The wait below is
    // for both the closed box and the two volumes in the view.
    answers.Box(QMessageBox::Ok);
    window.SetPageIndex(3);
    auto& page = *static_cast<YVolumeSelectPage*>(window.GetCurrentPage());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return answers.Done() && page.m_pVolumeView->topLevelItemCount() == 2; }));
    EXPECT_TRUE(answers.Texts().value(0).startsWith("Only 1 of 2 drives"));
    EXPECT_TRUE(window.IsNextEnabled());
  });
}

TEST_F(RestoreProgress, StatusPageTicksThePhasesOffWithoutTouchingTheMachine) {
  fs::create_directories(Document().parent_path());
  // Put there so that its removal can be seen: showing the status page deletes the document, and
  // the check follows without a wait.
  std::ofstream(Document()) << "<serverInfo/>";
  // Kept to compare after the run, since the phases must leave the trace file where it was.
  const std::string trace = SvcGetGlobalLogger()->GetPath();
  RunWizard([&](YMainWindow& window) {
    window.SetPageIndex(4);
    auto& page = *static_cast<YStatusPage*>(window.GetCurrentPage());
    EXPECT_FALSE(fs::exists(Document()));
    // While the phases run there is no way on, back or out. Next opens again once the recovery is
    // complete.
    EXPECT_FALSE(window.IsNextEnabled());
    EXPECT_FALSE(window.IsBackEnabled());
    EXPECT_FALSE(window.IsCancelEnabled());
    // A phase counts as ticked off when its label has a picture. The first one is ticked without
    // any event from the agent.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page.m_pRestVolumeLayoutDone->pixmap().isNull(); }));
    EXPECT_EQ(page.GetState(), YStatusPage::STATE_RESTORE);
    EXPECT_EQ(page.m_pRestoringSystem->text(), "<b>Restoring System</b>");

    // Only the disaster recovery object: phase 2 goes on.
    RestoreObject("MACHINE\\System State\\Disaster Recovery");
    TaskEnded();
    // Waiting for the object's name shows that the page has taken in the events. Without it the
    // state check could pass simply because the page had not yet looked.
    ASSERT_TRUE(QTest::qWaitFor([&] {
      return page.m_pCurrentObject->text() == "MACHINE\\System State\\Disaster Recovery";
    }));
    EXPECT_EQ(page.GetState(), YStatusPage::STATE_RESTORE);
    EXPECT_TRUE(page.m_pRestSystemDone->pixmap().isNull());

    ModalAnswers answers;
    // Queued before the events, because the closing box appears during the wait below.
    answers.Box(QMessageBox::Ok);
    RestoreObject("MACHINE\\C:");
    RestoreFile("C:\\Windows\\win.ini");
    RestoreData(100);
    TaskEnded();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.GetState() == YStatusPage::STATE_COMPLETE; }));
    // Compares the whole list, so a second box would fail the test as well.
    EXPECT_EQ(answers.Texts(), QStringList{"Recovery Complete"});
    EXPECT_FALSE(page.m_pRestSystemDone->pixmap().isNull());
    EXPECT_FALSE(page.m_pFinalRecoveryDone->pixmap().isNull());
    EXPECT_EQ(page.m_pRestoreMessage->text(), "Your recovery has completed.");
    EXPECT_TRUE(window.IsNextEnabled());
    window.m_pNext->click();
    EXPECT_EQ(window.GetPageIndex(), 5);
  });
  // Checked after the wizard has finished, so the record covers the last phase too.
  EXPECT_EQ(Recorded("wpeutil").find("CreatePageFile"), std::string::npos) << Recorded("wpeutil");
  EXPECT_EQ(SvcGetGlobalLogger()->GetPath(), trace);
}

}  // namespace
