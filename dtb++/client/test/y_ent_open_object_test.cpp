// Open objects against the scripted catalog: the order of lock, open,
// save, close and unlock, what a failure of each leaves, and copies.
#include "dtb++/client/y_ent_open_object.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dtb/client/object_control.h"
#include "dtb/test/support/catalog_suite.h"
#include "sup++/test/support/thrown.h"

namespace {

using Steps = std::vector<std::string>;

// Fixture with one folder holding two objects and a ready view. Keeping two objects lets a test
// tell by id which one was locked or released, not merely that some lock was sent.
class YEntOpenObjectTest : public CatalogSuite {
 protected:
  void SetUp() override {
    CatalogSuite::SetUp();
    const _tagGuid top{{DTB_OBJECT_ID_KIND, 1, 1, 0}};
    catalog_->PutAt(top, "Jobs", 1);
    job_ = catalog_->Put(top, "job", 1290);
    other_ = catalog_->Put(top, "other job", 1290);
    view_ = DTB::YEntView(PreparedView());
  }

  // The lock and control commands sent since the last Clear, by name.
  Steps Sent() const {
    // Turns the recorded traffic into short names so that a whole exchange compares as one list.
    // Commands other than lock and control are dropped; a lock or control command with an
    // unexpected code becomes "command id/code", so it breaks the comparison instead of vanishing.
    Steps steps;
    for (const SentCommand& sent : catalog_->Sent()) {
      // The deciding word sits at offset 76 in a control command and at 48 in a lock command. It
      // is read for other commands too, but no branch below uses it for them.
      const uint32_t word = sent.Word(sent.id == DTBCMD_CONTROL_OBJECT ? 76 : 48);
      if (sent.id == DTBCMD_OBJECT_LOCK && word == 2)
        steps.push_back("lock");
      else if (sent.id == DTBCMD_OBJECT_LOCK && word == 3)
        steps.push_back("unlock");
      else if (sent.id == DTBCMD_CONTROL_OBJECT && word == DTB_CONTROL_OPEN)
        steps.push_back("open");
      else if (sent.id == DTBCMD_CONTROL_OBJECT && word == DTB_CONTROL_SAVE)
        steps.push_back("save");
      else if (sent.id == DTBCMD_CONTROL_OBJECT && word == DTB_CONTROL_CLOSE)
        steps.push_back("close");
      else if (sent.id == DTBCMD_OBJECT_LOCK || sent.id == DTBCMD_CONTROL_OBJECT)
        steps.push_back("command " + std::to_string(sent.id) + "/" + std::to_string(word));
    }
    return steps;
  }
  // The object id of the last lock command.
  _tagGuid LastLocked() const {
    return catalog_->Last(DTBCMD_OBJECT_LOCK).As<_tagDTBCMD_SUB_OBJECT>()->objectId;
  }
  // Closed means that both getters throw code 36 under their own function name. The same check
  // serves an object that was closed, one whose open failed, and copies closed through another
  // instance.
  static void ExpectClosed(const DTB::YEntOpenObject& object) {
    TQ::YError error = Thrown([&] { object.GetObjectView(); });
    EXPECT_EQ(error.GetOriginalCcode(), 36u);
    EXPECT_EQ(uint32_t{error.GetMessageMask()}, uint32_t{SUP_EXC});
    EXPECT_STREQ(error.GetFunction(), "DTB::YEntOpenObject::GetObjectView");
    error = Thrown([&] { object.GetObjectServerView(); });
    EXPECT_EQ(error.GetOriginalCcode(), 36u);
    EXPECT_STREQ(error.GetFunction(), "DTB::YEntOpenObject::GetObjectServerView");
  }

  _tagGuid job_{}, other_{};
  DTB::YEntView view_;
};

TEST_F(YEntOpenObjectTest, OpenLocksThenOpensAndCloseWithSaveSavesClosesAndUnlocks) {
  DTB::YEntOpenObject object(view_, job_);
  EXPECT_EQ(Sent(), (Steps{"lock", "open"}));
  EXPECT_EQ(catalog_->Last(DTBCMD_CONTROL_OBJECT).As<_tagDTBCMD_CONTROL_OBJECT>()->objectId.word[3],
            job_.word[3]);
  const uint64_t serverView = object.GetObjectServerView();
  EXPECT_NE(serverView, 0u);
  // The view object wraps the same server handle that GetObjectServerView returns, so either
  // getter can be used for calls on the open object.
  EXPECT_EQ(object.GetObjectView().GetServerSideView(), serverView);

  // Clearing drops the lock and open commands, so the list below holds only what Close sends.
  catalog_->Clear();
  object.Close(true);
  EXPECT_EQ(Sent(), (Steps{"save", "close", "unlock"}));
  EXPECT_EQ(LastLocked().word[3], job_.word[3]);
  ExpectClosed(object);

  // Closing again is a no-op: neither the save request nor the plain close sends a command once
  // the object is closed.
  catalog_->Clear();
  object.Close(true);
  object.Close(false);
  EXPECT_TRUE(catalog_->Commands().empty());
}

TEST_F(YEntOpenObjectTest, FailedOpenUnlocksAndFailedLockSendsNothingMore) {
  // Each case fails one command and lists what still goes out. A failed open must give back the
  // lock already taken; a failed lock leaves nothing to undo, so neither open nor unlock follows.
  struct Case {
    uint32_t command;
    Steps steps;
  } cases[] = {{DTBCMD_CONTROL_OBJECT, {"lock", "open", "unlock"}}, {DTBCMD_OBJECT_LOCK, {"lock"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    catalog_->Clear();
    catalog_->Script(c.command, {1034, {}, -1});
    // The object is built empty and opened inside the lambda, so it outlives the exception and its
    // state after the failure can be checked.
    DTB::YEntOpenObject object;
    TQ::YError error = Thrown([&] { object.Open(view_, job_); });
    EXPECT_EQ(error.GetOriginalCcode(), 1034u);
    EXPECT_EQ(uint32_t{error.GetMessageMask()}, uint32_t{SUP_EXC});
    EXPECT_STREQ(error.GetFunction(), "DTB::YEntOpenObject::Open");
    EXPECT_EQ(Sent(), c.steps);
    ExpectClosed(object);
  }
  // Nothing is left to close.
  catalog_->Clear();
  {
    // The inner scope runs the destructor before the check below, so the explicit Close and the
    // destructor are both shown to send nothing for an object that never opened.
    DTB::YEntOpenObject object;
    object.Close(true);
  }
  EXPECT_TRUE(catalog_->Commands().empty());
}

TEST_F(YEntOpenObjectTest, FailedSaveThrowsAndLeavesTheObjectOpenForALaterClose) {
  DTB::YEntOpenObject object(view_, job_);
  catalog_->Clear();
  // Save is the first control command Close(true) sends, so it is the one that meets this failure.
  catalog_->Script(DTBCMD_CONTROL_OBJECT, {1006, {}, -1});
  TQ::YError error = Thrown([&] { object.Close(true); });
  EXPECT_EQ(error.GetOriginalCcode(), 1006u);
  // A failed save is reported as CRITICAL, while a failed open in the test above carries SUP_EXC.
  EXPECT_EQ(uint32_t{error.GetMessageMask()}, uint32_t{CRITICAL});
  EXPECT_STREQ(error.GetFunction(), "DTB::YEntOpenObject::Close");
  EXPECT_EQ(Sent(), (Steps{"save"}));
  // Save runs before close and unlock, so its failure stops the sequence with the handle still
  // valid. The caller can then decide to close without saving, as happens below.
  EXPECT_NE(object.GetObjectServerView(), 0u);

  catalog_->Clear();
  object.Close(false);
  EXPECT_EQ(Sent(), (Steps{"close", "unlock"}));
}

TEST_F(YEntOpenObjectTest, OpenOnAnOpenObjectClosesItWithoutSaveFirst) {
  // Held by pointer so that the test can choose the moment of destruction with reset.
  auto object = std::make_unique<DTB::YEntOpenObject>(view_, job_);
  catalog_->Clear();
  object->Open(view_, other_);
  EXPECT_EQ(Sent(), (Steps{"close", "unlock", "lock", "open"}));
  const std::vector<SentCommand> sent = catalog_->Sent();
  std::vector<uint32_t> locked;
  // Lock and unlock are the same command with a different code, so this collects the ids of both:
  // the unlock must name the old object and the lock the new one.
  for (const SentCommand& command : sent)
    if (command.id == DTBCMD_OBJECT_LOCK)
      locked.push_back(command.As<_tagDTBCMD_SUB_OBJECT>()->objectId.word[3]);
  EXPECT_EQ(locked, (std::vector<uint32_t>{job_.word[3], other_.word[3]}));

  // The destructor closes without save.
  catalog_->Clear();
  object.reset();
  EXPECT_EQ(Sent(), (Steps{"close", "unlock"}));
}

TEST_F(YEntOpenObjectTest, CopiesShareTheOpenObjectWhichClosesOnce) {
  auto object = std::make_unique<DTB::YEntOpenObject>(view_, job_);
  DTB::YEntOpenObject copy(*object);
  // Assignment to an empty instance is covered as well as copy construction; both must end up with
  // the same server view as the source.
  DTB::YEntOpenObject assigned;
  assigned = *object;
  EXPECT_EQ(copy.GetObjectServerView(), object->GetObjectServerView());
  EXPECT_EQ(assigned.GetObjectServerView(), object->GetObjectServerView());

  catalog_->Clear();
  copy.Close(true);
  EXPECT_EQ(Sent(), (Steps{"save", "close", "unlock"}));
  // Closing through one copy closes the shared state, so the original and the assigned instance
  // report closed although Close was never called on them.
  ExpectClosed(*object);
  ExpectClosed(assigned);
  catalog_->Clear();
  // The object is already closed, so destroying an instance must not send a second close or
  // unlock.
  object.reset();
  EXPECT_TRUE(catalog_->Commands().empty());
}

}  // namespace
