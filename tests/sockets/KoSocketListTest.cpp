#include "ko/sockets/KoSocketList.h"

#include <gtest/gtest.h>

#include "ko/sockets/KoStack.h"
#include "support/TestSockets.h"

namespace ko {
namespace {

// A set that only counts how many of its kind were made.
class CountedList : public test::TSystemSocketList {
public:
    CountedList() { ++Made; }
    static inline int Made = 0;
};

TEST(SocketListTest, NewSocketListMakesTheConfiguredClass) {
    EXPECT_EQ(test::SystemSocketListClassName, ConfiguredSocketListClass().ClassName());
    std::unique_ptr<TKoSocketList> set = TKoSocketList::NewSocketList();
    EXPECT_NE(nullptr, dynamic_cast<test::TSystemSocketList*>(set.get()));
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
    test::TSystemSocketList set;
    set.AddSocket(1);
    EXPECT_FALSE(TKoSocketList::WaitAny(&set, nullptr, nullptr, 0));
    EXPECT_EQ(1, set.SocketCount());
}

TEST(SocketListTest, TheListLockIsReentrant) {
    // Winsock's own membership test answers only while the stack has the socket library loaded.
    const TKoStackUse stack;
    test::TSystemSocketList set;
    std::lock_guard outer(set);
    set.AddSocket(4);  // takes the lock again on the same thread
    EXPECT_TRUE(set.ContainsSocket(4));
}

}  // namespace
}  // namespace ko
