// Class-layer objects behind typed handles: the state rules, the hand-over
// of ownership between holders, and scoped pins with their checked casts.
#include "sup++/core/y_resource.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "sup++/test/support/thrown.h"
#include "sup/test/support/handle_runtime.h"

namespace {

using TQ::YResource;
using TQ::YResourcePtr;

const uint32_t kType = 0xF0001;

// Counts deletions through a caller's int, which must outlive the probe. The value 7 lets a test
// see that a pin reaches the real object.
struct Probe : TQ::YBase {
  explicit Probe(int* deletions) : YBase("Probe", true), deletions(deletions) {}
  ~Probe() override { ++*deletions; }
  int* deletions;
  int value = 7;
};

// Shares the base class with Probe but is not one, so a checked cast to Probe has something to
// refuse.
struct Other : TQ::YBase {
  Other() : YBase("Other", true) {}
};

class YResourceTest : public HandleRuntimeTest {
 protected:
  YResourceTest() : HandleRuntimeTest(kType) {}

  // Counts pins only; the owning resource adds nothing. The start value of 99 keeps an unwritten
  // count from passing for a real one.
  static uint32_t Pins(uint64_t handle) {
    uint32_t count = 99;
    EXPECT_EQ(SvcGetResourceReferenceCount(kType, handle, &count), 0u);
    return count;
  }
  int deletions = 0;
};

TEST_F(YResourceTest, StateRulesOfAllocateAndSetReady) {
  YResource<Probe> resource(kType, "probe");
  EXPECT_EQ(Thrown([&] { resource.SetReady(); }).GetCcode(), 8u);  // state 0

  // Lives on the stack, so a resource that kept it after refusing it would delete memory that was
  // never on the heap.
  Probe rejected(&deletions);                // a refused object stays the caller's
  resource.Allocate(new Probe(&deletions));  // state 1
  TQ::YError error = Thrown([&] { resource.Allocate(&rejected); });
  EXPECT_EQ(error.GetCcode(), 36u);
  EXPECT_EQ(error.GetMessageMask(), 400u);
  // Probe sits in an unnamed namespace, which compilers spell differently in type names, so only
  // the two ends of the text are compared.
  const std::string function = error.GetFunction();
  EXPECT_EQ(function.rfind("TQ::YResource<class ", 0), 0u) << function;
  EXPECT_NE(function.find("Probe>::Allocate"), std::string::npos) << function;

  resource.SetReady();  // state 2
  EXPECT_EQ(Thrown([&] { resource.Allocate(&rejected); }).GetCcode(), 36u);
  EXPECT_EQ(Thrown([&] { resource.SetReady(); }).GetCcode(), 8u);
  // The state is checked before any attempt to create an object: a ready resource answers 36 here,
  // while a new one answers 5 in the next test.
  EXPECT_EQ(Thrown([&] { resource.Allocate(); }).GetCcode(), 36u);
}

TEST_F(YResourceTest, AllocateWithoutCreateTypeThrowsFive) {
  YResource<Probe> resource(kType, "probe");
  EXPECT_EQ(Thrown([&] { resource.Allocate(); }).GetCcode(), 5u);
  // A failed Allocate leaves the resource without a handle, so it still tests as false.
  EXPECT_FALSE(resource);
}

TEST_F(YResourceTest, OwnedResourceReleasesHandleAndObjectOnce) {
  uint64_t handle = 0;
  {
    YResource<Probe> resource(kType, new Probe(&deletions), "probe");
    handle = resource;
    EXPECT_EQ(resource->value, 7);
    // Declared after the resource and therefore destroyed before it, so the pin is back when the
    // owner releases the handle.
    YResourcePtr<Probe> pin(kType, handle);
    EXPECT_EQ(Pins(handle), 1u);
    EXPECT_EQ(resource.GetReferenceCount(), 1u);
  }
  EXPECT_EQ(deletions, 1);
  uint32_t count = 1;
  SvcGetResourceCountOfType(kType, &count);
  EXPECT_EQ(count, 0u);
  void* data = nullptr;
  // The old number must no longer resolve once its owner is gone.
  EXPECT_NE(SvcGetPointerEx(__FILE__, __LINE__, kType, handle, &data), 0u);
}

TEST_F(YResourceTest, HandOverDeletesTheObjectExactlyOnce) {
  uint64_t handle = 0;
  {
    YResource<Probe> first(kType, new Probe(&deletions), "probe");
    // Only a ready object can be handed over; a resource still in state 0 refuses with 8.
    EXPECT_EQ(Thrown([&] {
                YResource<Probe> unready(kType, "unready");
                unready.ReleaseOwnership();
              }).GetCcode(),
              8u);
    // From here on the number alone keeps the object reachable: no holder in this scope deletes
    // it, and somebody must take ownership later.
    handle = first.ReleaseOwnership();
    YResource<Probe> copy(first);  // a copy never owns
  }
  EXPECT_EQ(deletions, 0);
  {
    YResourcePtr<Probe> pin(kType, handle);
    EXPECT_EQ(pin->value, 7);
  }
  EXPECT_EQ(Pins(handle), 0u);
  {
    YResource<Probe> second(kType, handle);
    // Destroyed before second, in reverse order of declaration. If it owned the handle as well,
    // the object would be deleted twice.
    YResource<Probe> bystander(kType, handle);  // not owned: leaves it alive
    second.TakeOwnership();
  }
  EXPECT_EQ(deletions, 1);
}

TEST_F(YResourceTest, PinOfAnotherClassThrowsAndHoldsNoPin) {
  // The handle is typed by the base class, so the object's real class shows only in the pin's
  // cast.
  YResource<TQ::YBase> resource(kType, new Other, "other");
  const uint64_t handle = resource;
  TQ::YError error = Thrown([&] { YResourcePtr<Probe> pin(kType, handle); });
  EXPECT_EQ(error.GetCcode(), 36u);
  EXPECT_EQ(error.GetMessageMask(), 400u);
  // The pin has to be given back when the cast fails, since a constructor that throws runs no
  // destructor to do it.
  EXPECT_EQ(Pins(handle), 0u);

  YResourcePtr<TQ::YBase> a(kType, handle);
  YResourcePtr<TQ::YBase> b(resource);
  EXPECT_TRUE(a == b);
  EXPECT_EQ(Pins(handle), 2u);
  // Gives back this pin alone; the one held by a stays.
  b.ClearResource();
  EXPECT_FALSE(b);
  EXPECT_EQ(Pins(handle), 1u);
}

TEST_F(YResourceTest, PinAssignmentsKeepTheCountRight) {
  YResource<Probe> resource(kType, new Probe(&deletions), "probe");
  const uint64_t handle = resource;
  {
    // The count runs 1 for a, 2 with b, still 2 after the assignment to c, 3 once c is used, and 2
    // again when c is pointed at a plain object.
    YResourcePtr<Probe> a(kType, handle);
    YResourcePtr<Probe> b(a);  // pins anew
    EXPECT_EQ(Pins(handle), 2u);
    YResourcePtr<Probe> c;
    c = a;  // pinned on the next access
    EXPECT_EQ(Pins(handle), 2u);
    EXPECT_EQ(c->value, 7);
    EXPECT_EQ(Pins(handle), 3u);
    // Declared after c, so it is gone before c is destroyed; c must neither delete it nor touch it
    // then.
    Probe plain(&deletions);
    c = &plain;  // gives the pin back
    EXPECT_EQ(Pins(handle), 2u);
    EXPECT_EQ(c->deletions, &deletions);
  }
  EXPECT_EQ(Pins(handle), 0u);
  EXPECT_EQ(deletions, 1);  // the plain object on the stack
}

TEST_F(YResourceTest, PinOfUnknownHandleThrowsAtLevel24) {
  // The upper 32 bits equal kType and the lower hold 1, but no such handle was allocated in this
  // test.
  TQ::YError error = Thrown([&] { YResourcePtr<Probe> pin(kType, 0xF000100000001ull); });
  EXPECT_EQ(error.GetMessageMask(), 24u);
  EXPECT_NE(error.GetCcode(), 0u);
}

TEST_F(YResourceTest, AssigningAHandleReleasesTheOwnedOne) {
  YResource<Probe> other(kType, new Probe(&deletions), "other");
  YResource<Probe> resource(kType, new Probe(&deletions), "probe");
  // The cast makes this an assignment of a bare number. The probe that resource owned is deleted,
  // and the new handle is held without ownership, so other still deletes its own probe once.
  resource = static_cast<uint64_t>(other);
  EXPECT_EQ(deletions, 1);
  EXPECT_EQ(static_cast<uint64_t>(resource), static_cast<uint64_t>(other));
  YResource<Probe> wrongType(0xF0002, "x");
  // Assigning between resources of different type numbers is refused, although the C++ type is the
  // same.
  EXPECT_EQ(Thrown([&] { wrongType = other; }).GetCcode(), 36u);
}

}  // namespace
