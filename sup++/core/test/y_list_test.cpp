// The list that may own its pointers: what it deletes, and when.
#include "sup++/core/y_list.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Counts its deletions; may look at the list it is deleted from.
class Probe {
 public:
  explicit Probe(int* deleted, TQ::YList<Probe*>* list = nullptr)
      : deleted_(deleted), list_(list) {}
  virtual ~Probe() {
    ++*deleted_;
    if (list_) list_->remove(this);  // as a runner unlists itself
  }

 private:
  int* deleted_;
  TQ::YList<Probe*>* list_;
};

TEST(YList, AnOwningListDeletesWhatItHoldsWhenClearedOrDestroyed) {
  int deleted = 0;
  {
    TQ::YList<Probe*> list(true);
    EXPECT_STREQ(list.GetClassTag(), "YList");
    list.push_back(new Probe(&deleted, &list));
    list.push_back(new Probe(&deleted, &list));
    list.clear();
    EXPECT_EQ(deleted, 2);
    EXPECT_TRUE(list.empty());
    list.push_back(new Probe(&deleted));
    Probe* removed = new Probe(&deleted);
    list.push_back(removed);
    list.remove(removed);  // removing is not deleting
    EXPECT_EQ(deleted, 2);
    delete removed;
  }
  EXPECT_EQ(deleted, 4);
}

TEST(YList, AListThatDoesNotOwnLeavesItsElements) {
  int deleted = 0;
  Probe a(&deleted), b(&deleted);
  {
    TQ::YList<Probe*> list;
    EXPECT_FALSE(list.IsOwning());
    list.push_back(&a);
    list.push_back(&b);
    list.clear();
    list.push_back(&a);
  }
  EXPECT_EQ(deleted, 0);
  TQ::YList<std::string> texts(true);  // owning has no meaning for values
  texts.push_back("x");
  texts.clear();
  EXPECT_TRUE(texts.empty());
}

}  // namespace
