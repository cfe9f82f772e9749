// Object reservations: the registry of reserved objects by name and the
// reservation's closes, with the automatic close of its destruction.
#include "ods++/server/vam/core/y_vam_object_reservation.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ods++/server/vam/core/win/y_job_context.h"
#include "ods++/server/vam/core/y_vam_manager.h"
#include "ods++/server/vam/object/win/y_object_context.h"
#include "sup++/test/support/thrown.h"
#include "sup/test/support/trace_capture.h"
#include "support/object_tree.h"
#include "support/road_object.h"
#include "support/vam_suite.h"

namespace {

using Calls = std::vector<std::string>;

TQ::YGuid Guid() { return TQ::YGuid(0x1001, 1, 2, 3); }

// Reservations are built here without commands or handles, straight over the manager's registry,
// so each close and each release can be watched on the object alone.
class ObjectReservationTest : public VamSuite {
 protected:
  void SetUp() override {
    VamSuite::SetUp();
    object_ = std::make_shared<RoadObject>(nullptr, "Disk");
  }

  // A reservation of the object in a job of the level with the object's
  // context.
  std::unique_ptr<YVamObjectReservation> Reserve(
      const char* name, YJobContextBase::INIT_LEVEL level = YJobContextBase::INIT_LEVEL_BACKUP) {
    // A null task is enough here, as the job's level is what picks the automatic close.
    auto job = std::make_shared<YJobContext>(nullptr, level);
    // The context gets the job as a plain pointer. The local references end with this function, so
    // the reservation has to keep both alive.
    auto context = std::make_shared<YObjectContext>(object_, job.get());
    return std::make_unique<YVamObjectReservation>(TQ::YString(name), job, object_, context);
  }

  YVamManager& manager() { return scope_.manager(); }

  // The manager is there before the object is made and, by the order of the members, goes after
  // it.
  ManagerScope scope_;
  std::shared_ptr<RoadObject> object_;
};

TEST_F(ObjectReservationTest, TheRegistryRefusesAnObjectTwiceUnderOneName) {
  const TQ::YString name("srv");
  auto other = std::make_shared<RoadObject>(nullptr, "Other");
  EXPECT_FALSE(manager().HasObjectReservation(name, object_));
  manager().AddObjectReservation(name, object_);
  TraceCapture trace;
  // The key is the pair of name and object: the same pair is refused, while the two additions
  // after it change one half each and pass.
  const TQ::YError twice = Thrown([&] { manager().AddObjectReservation(name, object_); });
  EXPECT_EQ(twice.GetCcode(), 5142u);
  EXPECT_EQ(twice.GetMessageMask(), uint32_t{CRITICAL});
  EXPECT_STREQ(twice.GetFunction(), "YVamManager::AddObjectReservation");
  manager().AddObjectReservation(TQ::YString("srv2"), object_);
  manager().AddObjectReservation(name, other);

  // The first reservation is kept: removing it once frees the name.
  manager().RemoveObjectReservation(name, object_);
  // Would throw if the refused addition had counted as a second entry.
  manager().AddObjectReservation(name, object_);
  manager().RemoveObjectReservation(name, object_);
  manager().RemoveObjectReservation(name, other);
  manager().RemoveObjectReservation(name, other);  // not there: nothing happens
  // With a null object only the name is asked for, and it is kept although its last object was
  // removed.
  EXPECT_TRUE(manager().HasObjectReservation(name, nullptr)) << "the name stays known";
  EXPECT_FALSE(manager().HasObjectReservation(TQ::YString("SRV"), object_)) << "names are bytes";
  manager().Deinitialize();
  EXPECT_FALSE(manager().HasObjectReservation(name, object_));
}

TEST_F(ObjectReservationTest, ASecondReservationUnderTheNameFailsAndLeavesTheFirst) {
  auto first = Reserve("srv");
  // The constructor throws, so the reservation's destructor does not run and nothing calls the
  // object's close.
  EXPECT_EQ(Thrown([&] { Reserve("srv"); }).GetCcode(), 5142u);
  EXPECT_TRUE(object_->Calls().empty()) << "the failed one closed nothing";
  auto other = Reserve("srv2");
  // Its destruction runs the automatic close, hence the clearing that follows. It must free its
  // own name only.
  other.reset();
  object_->ClearCalls();
  EXPECT_EQ(Thrown([&] { Reserve("srv"); }).GetCcode(), 5142u) << "the first is still there";
  first.reset();
  EXPECT_NO_THROW(Reserve("srv")) << "its destruction freed the name";
}

TEST_F(ObjectReservationTest, AReleaseWithoutCloseEndsTheRoadOfTheJobsLevel) {
  // A level that is neither backup nor restore, 2 here, closes nothing, but its release is still
  // traced and still frees the name.
  const struct {
    uint32_t level;
    Calls calls;
  } rows[] = {
      {YJobContextBase::INIT_LEVEL_BACKUP, {"BackupClose_Fail"}},
      {YJobContextBase::INIT_LEVEL_RESTORE, {"RestoreClose_Fail"}},
      {2, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.level);
    object_->ClearCalls();
    TraceCapture trace;
    auto reservation = Reserve("srv", static_cast<YJobContextBase::INIT_LEVEL>(row.level));
    reservation.reset();
    EXPECT_EQ(object_->Calls(), row.calls);
    EXPECT_TRUE(trace.Contains("Auto-releasing object due to connection loss Disk"));
    // Makes and destroys another reservation, whose automatic close can add a call; the list is
    // therefore compared before this.
    EXPECT_NO_THROW(Reserve("srv")) << "the registry entry went";
  }
}

TEST_F(ObjectReservationTest, AClosedReservationIsNotClosedAgainUnlessItsCloseFailed) {
  using Close = void (*)(YVamObjectReservation&);
  const std::string success =
      "BackupClose_Successful " + std::string(TQ::YUtil::GuidToString(Guid()).c_str()) + " 9";
  // The call is what the requested close records, the automatic one what destruction adds if that
  // close threw.
  const struct {
    const char* name;
    uint32_t level;
    Close close;
    std::string call;
    const char* automatic;
  } rows[] = {
      {"backup success", YJobContextBase::INIT_LEVEL_BACKUP,
       [](YVamObjectReservation& r) { r.BackupClose_Successful(Guid(), 9); }, success,
       "BackupClose_Fail"},
      {"backup failure", YJobContextBase::INIT_LEVEL_BACKUP,
       [](YVamObjectReservation& r) { r.BackupClose_Fail(); }, "BackupClose_Fail",
       "BackupClose_Fail"},
      {"restore success", YJobContextBase::INIT_LEVEL_RESTORE,
       [](YVamObjectReservation& r) {
         uint32_t result = 0;
         r.RestoreClose_Successful(result);
       },
       "RestoreClose_Successful", "RestoreClose_Fail"},
      {"restore failure", YJobContextBase::INIT_LEVEL_RESTORE,
       [](YVamObjectReservation& r) {
         uint32_t result = 0;
         r.RestoreClose_Fail(result);
       },
       "RestoreClose_Fail", "RestoreClose_Fail"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    for (uint32_t fails : {0u, 66u}) {
      object_->ClearCalls();
      object_->closeFails = fails;
      TraceCapture trace;
      auto reservation = Reserve("srv", static_cast<YJobContextBase::INIT_LEVEL>(row.level));
      if (fails) {
        EXPECT_EQ(Thrown([&] { row.close(*reservation); }).GetCcode(), fails);
        // A reservation counts as closed only once the object's close has returned, so a throw
        // leaves it open for its destruction to try again.
        EXPECT_FALSE(reservation->IsClosed());
      } else {
        row.close(*reservation);
        EXPECT_TRUE(reservation->IsClosed());
      }
      // The automatic close fails as well: its error goes nowhere.
      reservation.reset();
      Calls expected{row.call};
      // Backup success with 66 gives two entries, BackupClose_Successful and then
      // BackupClose_Fail; with 0 it gives the first alone.
      if (fails) expected.push_back(row.automatic);
      EXPECT_EQ(object_->Calls(), expected) << fails;
      EXPECT_EQ(trace.Contains("Auto-releasing object due to connection loss Disk"), fails != 0);
    }
  }
  object_->closeFails = 0;
}

TEST_F(ObjectReservationTest, TheReservationHoldsTheContextItWasGiven) {
  auto job = std::make_shared<YJobContext>(nullptr, YJobContextBase::INIT_LEVEL_BACKUP);
  auto context = std::make_shared<YObjectContext>(object_, job.get());
  std::weak_ptr<YJobContext> jobAlive = job;
  YVamObjectReservation reservation(TQ::YString("srv"), job, object_, context);
  // The test gives up its own reference; the context was only handed a plain pointer, so the
  // reservation has to hold the job.
  job.reset();
  EXPECT_FALSE(jobAlive.expired()) << "the job lives while the object is open";
  EXPECT_EQ(reservation.GetObjectContext(), context);
  EXPECT_EQ(reservation.GetObject(), object_);
  // Closed by hand, so the context seen by the object comes from this call and the destructor adds
  // none.
  reservation.BackupClose_Fail();
  EXPECT_EQ(object_->LastContext(), context.get());
}

}  // namespace
