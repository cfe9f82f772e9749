// The nullable value and the owning pointer: values held and copied, and
// the errors of reading a null value or an empty pointer.
#include "sup++/core/y_nullable.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "sup++/core/y_auto_ptr.h"
#include "sup++/core/y_error.h"
#include "sup++/test/support/thrown.h"
#include "sup/core/memory.h"
#include "sup/core/status.h"

namespace TQ {
// Stands for the profile's file image in the error names.
struct YProfileContext {
  // Virtual, so that deleting a YDerivedContext through a base pointer is well defined and counted
  // once.
  virtual ~YProfileContext() { ++destroyed; }
  // Shared by all objects of the type, so a test sets it to 0 before it starts counting.
  static int destroyed;
  int value = 0;
};
int YProfileContext::destroyed = 0;

struct YDerivedContext : YProfileContext {};

struct YTag {
  int value = 0;
};
}  // namespace TQ

namespace {

using TQ::YAutoPtr;
using TQ::YNullable;
using TQ::YProfileContext;

TEST(YNullableTest, HoldsCopiesAndRefusesNull) {
  // Holds false on purpose: a stored false must not be mistaken for null.
  YNullable<bool> set(false);
  YNullable<bool> copy(set);
  EXPECT_FALSE(copy.IsNull());
  EXPECT_FALSE(copy());
  YNullable<bool> null;
  EXPECT_TRUE(null.IsNull());
  // Assigning a null value takes the held one away; the next assignment makes it readable again.
  copy = null;
  EXPECT_TRUE(copy.IsNull());
  copy = YNullable<bool>(true);
  EXPECT_TRUE(copy());

  TQ::YError error = Thrown([&] { null(); });
  EXPECT_EQ(error.GetCcode(), uint32_t{SVC_BAD_ARGUMENT});
  EXPECT_EQ(error.GetMessageMask(), CRITICAL);
  EXPECT_STREQ(error.GetFunction(), "TQ::YNullable<bool>::operator ()");
  EXPECT_EQ(error.GetInfo().GetString(), "Accessing a null YNullable");
  EXPECT_NE(std::string(error.what()).find("Accessing a null YNullable"), std::string::npos);

  YNullable<TQ::YTag> tag;
  // The error text says "class" although YTag is declared as a struct.
  EXPECT_STREQ(Thrown([&] { tag(); }).GetFunction(), "TQ::YNullable<class TQ::YTag>::operator ()");
  tag = YNullable<TQ::YTag>(TQ::YTag{3});
  EXPECT_EQ(tag().value, 3);
}

TEST(YAutoPtrTest, OwnsDeletesAndRefusesEmpty) {
  YProfileContext::destroyed = 0;
  {
    YAutoPtr<YProfileContext> owner(new YProfileContext);
    owner->value = 4;
    EXPECT_EQ(owner.Get()->value, 4);
    // Exactly one deletion: the first object is gone while the new one lives.
    owner.Reset(new TQ::YDerivedContext);  // the old object goes first
    EXPECT_EQ(YProfileContext::destroyed, 1);
    EXPECT_NE(owner.Cast<TQ::YDerivedContext>(), nullptr);
    owner.Reset();
    EXPECT_EQ(YProfileContext::destroyed, 2);
    EXPECT_TRUE(owner.IsEmpty());

    // The const reference reaches the const operator ->, which has to refuse an empty pointer just
    // as the other one does.
    const YAutoPtr<YProfileContext>& constant = owner;
    struct Row {
      const char* member;
      std::function<void()> call;
    } const rows[] = {
        {"operator ->", [&] { (void)owner->value; }},
        {"operator ->", [&] { (void)constant->value; }},
        {"Get", [&] { owner.Get(); }},
        {"Cast", [&] { owner.Cast<TQ::YDerivedContext>(); }},
    };
    for (const Row& row : rows) {
      TQ::YError error = Thrown(row.call);
      EXPECT_EQ(error.GetCcode(), uint32_t{SVC_BAD_ARGUMENT});
      EXPECT_EQ(error.GetMessageMask(), CRITICAL);
      EXPECT_EQ(std::string(error.GetFunction()),
                std::string("TQ::YAutoPtr<class TQ::YProfileContext>::") + row.member);
      // A refused access leaves the pointer empty and usable, so the rows can share one owner.
      EXPECT_TRUE(owner.IsEmpty());
    }

    owner.Reset(new YProfileContext);
    // The object is a plain base, so the cast throws, but ownership is unaffected and the object
    // is not deleted.
    Thrown([&] { owner.Cast<TQ::YDerivedContext>(); });  // not that kind
    EXPECT_FALSE(owner.IsEmpty());
  }
  // Two objects went through Reset; the third dies at the end of the scope.
  EXPECT_EQ(YProfileContext::destroyed, 3);  // the destructor deletes the last one
}

}  // namespace
