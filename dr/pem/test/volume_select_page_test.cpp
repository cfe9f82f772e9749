// The wizard's volume selection page over saved server-info documents and
// this machine's disk images: what can be placed, the operator's choice
// and the confirmations before it reaches the recovery context.
#include "dr/pem/volume_select_page.h"

#include <gtest/gtest.h>

#include <QTest>

#include "dr/pem/pem_catalogue.h"
#include "dr/pem/volume_item.h"
#include "platform/machine.h"
#include "sup++/test/support/disk_image_tools.h"
#include "sup++/trace/y_log_base.h"
#include "sup/core/global_objects.h"
#include "support/modal_answers.h"
#include "support/source_model.h"
#include "support/wizard_machine.h"
#include "ui/gui/gui_catalogue.h"

namespace {

using namespace wizard_test;

// Drives the page at index 3 of a wizard window running in this process. Before showing the page,
// each test puts the document at kDocument into the state it needs, saved from a SourceModel or
// removed, because the suite starts the wizard once and its tests share the machine's files. The
// checks run inside RunWizard's body and compare rows, buttons and the recovery context with what
// the document should give. Where boxes are expected, a ModalAnswers holding the replies is set up
// before the action that opens them.
const char kDocument[] = "X:\\Serverinfo\\serverinfo.xml";

class VolumeSelectPage : public WizardSuite {
 protected:
  // This machine: two blank disks of 96 MiB.
  static void SetUpTestSuite() {
    // StartWizard calls this function while it writes machine.ini, so the images exist before the
    // machine is reloaded and the window is built. Their size decides the cases below: a 96 MiB
    // disk can take a 64 MiB source disk but not one of 512 MiB.
    StartWizard({"-drPageFile"}, "offscreen", [](const fs::path& root) {
      for (uint32_t i = 0; i < 2; ++i) MakeEmptyImage(DiskImagePath(root.string(), i), 96 * kMiB);
      return std::string(
          "[disk0]\nimage=disk0.img\nbus=sata\n[disk1]\nimage=disk1.img\nbus=sata\n");
    });
  }
  static void TearDownTestSuite() { StopWizard(); }

  // Shows the page over the document; true once it has filled its view
  // and every expected box is answered.
  static YVolumeSelectPage& Show(YMainWindow& window, ModalAnswers& answers, int items) {
    // The cast is unchecked, so index 3 must stay the volume page.
    auto& page = *static_cast<YVolumeSelectPage*>(window.GetPageAtIndex(3));
    // The view of an earlier show must not pass for this one's.
    page.m_pVolumeView->clear();
    // Tests call this repeatedly in one window, so each show leaves for page 2 and comes back.
    window.SetPageIndex(2);
    window.SetPageIndex(3);
    // qWaitFor keeps the event loop running, which the answerer's timer needs. Both conditions
    // count: with no box expected Done() holds from the start, and a row count alone could be
    // reached with a box still unanswered. A timeout is only recorded as a failure, and the caller
    // gets the page all the same.
    EXPECT_TRUE(QTest::qWaitFor([&] {
      return answers.Done() && page.m_pVolumeView->topLevelItemCount() == items;
    })) << answers.Texts().join("\n").toStdString();
    return page;
  }

  // Null when the row does not exist or is not a YVolumeItem, since topLevelItem gives null for an
  // index out of range.
  static YVolumeItem* Item(YVolumeSelectPage& page, int index) {
    return dynamic_cast<YVolumeItem*>(page.m_pVolumeView->topLevelItem(index));
  }
};

TEST_F(VolumeSelectPage, ShowsWhatFitsAndTellsWhatDoesNot) {
  // The disks are sizes in index order, and placeable needs one entry per volume in the same
  // order, as the loop below reads it by volume index.
  struct Case {
    const char* name;
    std::vector<uint64_t> disks;
    std::vector<SourceVolume> volumes;
    const char* box;  // empty: none
    bool nextEnabled;
    std::vector<bool> placeable;
  };
  // The target has two disks of 96 MiB. In the first case each 64 MiB source disk finds one and
  // the 512 MiB disk fits neither, hence 2 of 3, and Next is still allowed. In the third case the
  // disk that does not fit holds the boot volume, so Next stays off although Data can be placed.
  const std::vector<Case> cases = {
      {"two of three placeable",
       {64 * kMiB, 64 * kMiB, 512 * kMiB},
       {{"Windows", 0, true, true}, {"", 1, false, false}, {"Archive", 2, false, false}},
       "Only 2 of 3 drives available for restore.<br>Load storage driver, check hardware "
       "connections, or proceed without restoring all volumes.",
       true,
       {true, true, false}},
      {"none placeable",
       {512 * kMiB},
       {{"Windows", 0, true, true}},
       "No suitable volumes found! Load storage driver or check hardware connections.",
       false,
       {false}},
      {"the boot volume unplaceable",
       {512 * kMiB, 64 * kMiB},
       {{"Windows", 0, true, true}, {"Data", 1, false, false}},
       "Only 1 of 2 drives available for restore.<br>Load storage driver, check hardware "
       "connections, or proceed without restoring all volumes.",
       false,
       {false, true}},
      {"everything placeable",
       {64 * kMiB},
       {{"Windows", 0, true, false}, {"Data", 0, false, true}},
       "",
       true,
       {true, true}},
  };
  RunWizard([&](YMainWindow& window) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      SaveSourceModel(SourceModel(c.disks, c.volumes), kDocument);
      ModalAnswers answers;
      // Without a step, a box that opens anyway is recorded as unexpected, and the count check
      // below then sees 1 instead of 0.
      if (*c.box) answers.Box(QMessageBox::Ok);
      YVolumeSelectPage& page = Show(window, answers, static_cast<int>(c.volumes.size()));
      if (*c.box) EXPECT_EQ(answers.Texts().value(0), c.box);
      EXPECT_EQ(answers.Texts().size(), *c.box ? 1 : 0);
      EXPECT_EQ(window.IsNextEnabled(), c.nextEnabled);
      EXPECT_FALSE(window.IsBackEnabled());
      for (size_t i = 0; i < c.volumes.size(); ++i) {
        SCOPED_TRACE(i);
        YVolumeItem* item = Item(page, static_cast<int>(i));
        // A fatal failure leaves only this lambda; RunWizard then closes the window, so the event
        // loop still ends.
        ASSERT_NE(item, nullptr);
        if (c.placeable[i]) {
          EXPECT_EQ(item->checkState(0), Qt::Checked);
          // A critical volume is ticked but has no flags at all, so the operator cannot untick it.
          // Other placeable volumes can be toggled.
          EXPECT_EQ(item->flags(),
                    item->IsCritical()
                        ? Qt::NoItemFlags
                        : Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        } else {
          EXPECT_EQ(item->checkState(0), Qt::Unchecked);
          EXPECT_EQ(item->flags(), Qt::ItemIsSelectable);
        }
        // A row per mount path below the volume.
        ASSERT_EQ(item->childCount(), 1);
        EXPECT_EQ(item->child(0)->text(0), QString(QChar('C' + static_cast<int>(i))) + ":\\");
      }
    }
  });
}

TEST_F(VolumeSelectPage, ColumnsGiveLabelTypeSizeAndRole) {
  SaveSourceModel(SourceModel({64 * kMiB, 64 * kMiB}, {{"Windows", 0, true, true},
                                                       {"", 1, false, false},
                                                       {"Boot", 0, true, false},
                                                       {"Sys", 1, false, true}}),
                  kDocument);
  RunWizard([&](YMainWindow& window) {
    ModalAnswers answers;
    YVolumeSelectPage& page = Show(window, answers, 4);
    // The rows keep the order of the saved volumes, which cover the four combinations of the boot
    // and system flags: both, neither, boot only, system only.
    const uint32_t roles[] = {PEM_BOOT_AND_SYSTEM, PEM_NOT_CRITICAL, PEM_BOOT, PEM_SYSTEM};
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(Item(page, i)->text(3), GuiText(roles[i]));
      EXPECT_TRUE(Item(page, i)->text(1).endsWith(",NTFS")) << Item(page, i)->text(1).toStdString();
      EXPECT_FALSE(Item(page, i)->text(2).isEmpty());
    }
    EXPECT_EQ(Item(page, 0)->text(0), "Windows");
    // This volume was saved without a label, so the page has to supply a text of its own.
    EXPECT_EQ(Item(page, 1)->text(0), GuiText(PEM_NO_LABEL));
    EXPECT_EQ(page.m_pVolumeView->headerItem()->text(0), GuiText(PEM_LABEL_HEADER));
    EXPECT_EQ(page.m_pMessage->text(), GuiText(PEM_VOLUME_MESSAGE));
  });
}

TEST_F(VolumeSelectPage, NextRecordsTheChoiceOnlyAfterTwoYes) {
  SaveSourceModel(SourceModel({64 * kMiB, 64 * kMiB, 512 * kMiB}, {{"Windows", 0, true, true},
                                                                   {"Data", 1, false, false},
                                                                   {"Archive", 2, false, false}}),
                  kDocument);
  RunWizard([&](YMainWindow& window) {
    ModalAnswers shown;
    shown.Box(QMessageBox::Ok);
    YVolumeSelectPage& page = Show(window, shown, 3);
    // Data would fit, so it is left out by choice, while Archive is left out because its disk is
    // too large. The final check needs both kinds.
    Item(page, 1)->setCheckState(0, Qt::Unchecked);
    TQ::DR::YServerInfoRecoveryContext& context = window.m_context;
    // Asks the context anew on each call, in row order, so the same lambda shows the state before
    // and after a click.
    auto selected = [&] {
      std::vector<bool> flags;
      for (int i = 0; i < 3; ++i)
        flags.push_back(context.IsSourceVolumeSelected(Item(page, i)->GetVolume()));
      return flags;
    };
    // Unticking Data has not reached the context, and even the unplaceable Archive still counts as
    // selected: the flags change only with a confirmed Next.
    const std::vector<bool> all = {true, true, true};
    ASSERT_EQ(selected(), all);

    // No to either question: nothing changes and the page stays.
    for (const auto& replies : std::vector<std::vector<QMessageBox::StandardButton>>{
             {QMessageBox::No}, {QMessageBox::Yes, QMessageBox::No}}) {
      // The replies are set up before the click because the boxes have to be answered by the time
      // click() returns; the checks follow it directly. While this answerer lives the older one
      // stays silent. The text count also shows that a first No is not followed by the second
      // question.
      ModalAnswers answers;
      for (QMessageBox::StandardButton reply : replies) answers.Box(reply);
      window.m_pNext->click();
      EXPECT_TRUE(answers.Done());
      EXPECT_EQ(answers.Texts().size(), static_cast<int>(replies.size()));
      EXPECT_EQ(selected(), all);
      EXPECT_EQ(window.GetPageIndex(), 3);
    }

    ModalAnswers answers;
    answers.Box(QMessageBox::Yes).Box(QMessageBox::Yes);
    window.m_pNext->click();
    ASSERT_EQ(answers.Texts().size(), 2);
    EXPECT_EQ(answers.Texts()[0], GuiText(PEM_CONFIRM_RESTORE));
    // The disk list: this machine's two disks offered for the rebuild.
    const QString list = answers.Texts()[1];
    EXPECT_TRUE(list.startsWith(GuiText(PEM_DISK_LIST) + "<br><br>")) << list.toStdString();
    EXPECT_TRUE(list.endsWith("<br><br>" + GuiText(PEM_CONFIRM_RESTORE))) << list.toStdString();
    // Two breaks follow the heading and two precede the question, which leaves one between the two
    // disk lines: 2 + 1 + 2 = 5.
    EXPECT_EQ(list.count("<br>"), 5) << list.toStdString();
    EXPECT_GE(list.count("(Sata)"), 2) << list.toStdString();
    // The unchecked and the unplaceable volumes are deselected.
    EXPECT_EQ(selected(), (std::vector<bool>{true, false, false}));
    EXPECT_EQ(window.GetPageIndex(), 4);
    // Closes the window here, so RunWizard does not close it with -1.
    window.done(0);
  });
}

TEST_F(VolumeSelectPage, LoadDriverReadsTheMachineAgainAndReportsTheOutcome) {
  SaveSourceModel(SourceModel({64 * kMiB}, {{"Windows", 0, true, true}}), kDocument);
  const fs::path inf = LibraryMachine::root() / "C" / "storage.inf";
  std::ofstream(inf) << "[Version]\n";
  // The recorder's exit code comes from KT_TOOL_EXIT, so the loop below decides whether the load
  // succeeds.
  WriteRecorder(LibraryMachine::root() / "C/Windows/System32/drvload.exe",
                LibraryMachine::root() / "drvload.log");
  RunWizard([&](YMainWindow& window) {
    ModalAnswers shown;
    YVolumeSelectPage& page = Show(window, shown, 1);
    // The document changed since the show: only a load that succeeds
    // reads it (and the machine) again.
    SaveSourceModel(
        SourceModel({64 * kMiB}, {{"Windows", 0, true, true}, {"Data", 0, false, false}}),
        kDocument);
    // The failing load goes first: the view must then keep its one old row. After a successful
    // load it would already have two, and the count could no longer show whether a failing one had
    // read the document.
    for (const char* exit : {"1", "0"}) {
      SCOPED_TRACE(exit);
      const bool loads = exit[0] == '0';
      setenv("KT_TOOL_EXIT", exit, 1);
      ClearRecorded("drvload");
      ModalAnswers answers;
      answers.ChooseFile(QString::fromStdString(inf.string())).Box(QMessageBox::Ok);
      page.m_pLoadDriver->click();
      ASSERT_TRUE(answers.Done());
      EXPECT_EQ(answers.Texts().value(0), GuiText(loads ? PEM_DRIVER_LOADED : PEM_DRIVER_FAILED));
      // The dialog was given the host's path, but the tool must get the path as the machine names
      // it. The log was cleared for this round because the recorder appends.
      EXPECT_EQ(Recorded("drvload"), "C:\\storage.inf\n");
      EXPECT_EQ(page.m_pVolumeView->topLevelItemCount(), loads ? 2 : 1);
    }
  });
  // The variable belongs to the whole process, so the recorders of later tests would take it over.
  unsetenv("KT_TOOL_EXIT");
}

TEST_F(VolumeSelectPage, AMissingDocumentGivesTheErrorPage) {
  // Removing a file that is not there is no error, so the test does not depend on an earlier one
  // having saved a document.
  fs::remove(LibraryMachine::root() / "X" / "Serverinfo" / "serverinfo.xml");
  RunWizard([&](YMainWindow& window) {
    window.SetPageIndex(2);
    window.SetPageIndex(3);
    // The error page shows as a seventh page, so its index is 6.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.GetPageCount() == 7; }));
    EXPECT_EQ(window.GetPageIndex(), 6);
  });
}

TEST_F(VolumeSelectPage, ALayoutFailingAtItsBootVolumeSetsNothingUp) {
  SaveSourceModel(
      SourceModel({512 * kMiB, 64 * kMiB}, {{"Windows", 0, true, true}, {"Data", 1, false, false}}),
      kDocument);
  ClearRecorded("wpeutil");
  const std::string trace = SvcGetGlobalLogger()->GetPath();
  RunWizard([&](YMainWindow& window) {
    ModalAnswers answers;
    answers.Box(QMessageBox::Ok);
    Show(window, answers, 2);
    EXPECT_FALSE(window.IsNextEnabled());
    // Past the disabled Next, as a page of its own would go on.
    window.SetPageIndex(4);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.GetPageCount() == 7; }));
    EXPECT_EQ(window.GetPageIndex(), 6);
  });
  // The suite runs with -drPageFile, and wpeutil is a recorder, so a request for a page file would
  // leave its name in this log. A log that was never written reads as empty and passes too.
  EXPECT_EQ(Recorded("wpeutil").find("CreatePageFile"), std::string::npos) << Recorded("wpeutil");
  EXPECT_EQ(SvcGetGlobalLogger()->GetPath(), trace);
}

}  // namespace
