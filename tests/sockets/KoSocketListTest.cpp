#include "ko/sockets/KoSocketList.h"

#include <gtest/gtest.h>

#include "ko/sockets/KoSocketListPosix.h"

namespace ko {
namespace {

// A set that only counts how many of its kind were made.
class CountedList : public TKoSocketListPosix {
public:
    CountedList() { ++Made; }
    static inline int Made = 0;
};

TEST(SocketListTest, NewSocketListMakesTheConfiguredClass) {
    EXPECT_EQ("TKoSocketListPosix", ConfiguredSocketListClass().ClassName());
    std::unique_ptr<TKoSocketList> set = TKoSocketList::NewSocketList();
    EXPECT_NE(nullptr, dynamic_cast<TKoSocketListPosix*>(set.get()));
    EXPECT_EQ(0, set->SocketCount());

    const TKoSocketListClass previous = ConfiguredSocketListClass();
    SetConfiguredSocketListClass(TKoSocketListClass::Of<CountedList>());
    CountedList::Made = 0;
    set = TKoSocketList::NewSocketList();
    EXPECT_EQ(1, CountedList::Made);
    EXPECT_NE(nullptr, dynamic_cast<CountedList*>(set.get()));
    SetConfiguredSocketListClass(previous);
}

TEST(SocketListTest, TheAbstractSetCannotWait) {
    TKoSocketListPosix set;
    set.AddSocket(1);
    EXPECT_FALSE(TKoSocketList::WaitAny(&set, nullptr, nullptr, 0));
    EXPECT_EQ(1, set.SocketCount());
}

TEST(SocketListTest, TheListLockIsReentrant) {
    TKoSocketListPosix set;
    std::lock_guard outer(set);
    set.AddSocket(4);  // takes the lock again on the same thread
    EXPECT_TRUE(set.ContainsSocket(4));
}

}  // namespace
}  // namespace ko
