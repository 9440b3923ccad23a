#include "ko/platform/Component.h"

#include <gtest/gtest.h>

#include <memory>

namespace ko {
namespace {

using TLog = std::vector<std::string>;

// Logs what it is told and keeps a raw pointer to a peer, which it clears when told the peer
// goes. Its destructor reads the peer, so a pointer left dangling shows up under ASan.
class TProbe : public TComponent {
public:
    TProbe(TComponent* AOwner, const std::string& AName, TLog& ALog)
        : TComponent(AOwner), log_(ALog) {
        SetName(AName);
    }
    ~TProbe() override {
        if (peer) log_.push_back(Name() + " still sees " + peer->Name());
        log_.push_back("~" + Name());
    }

    TComponent* peer = nullptr;

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override {
        log_.push_back(Name() + (Operation == opInsert ? " +" : " -") + AComponent->Name());
        if (Operation == opRemove && AComponent == peer) peer = nullptr;
    }

    TLog& log_;
};

// Frees its victim (a sibling) from its own destructor unless told the victim went first.
class TKiller : public TProbe {
public:
    using TProbe::TProbe;
    ~TKiller() override {
        TComponent* victim = peer;
        peer = nullptr;
        delete victim;
    }
};

// Reaches its owned components from its own destructor, while it is still whole.
class TContainer : public TProbe {
public:
    using TProbe::TProbe;
    ~TContainer() override { DestroyComponents(); }
};

TEST(ComponentTest, OwnerFreesOwnedComponentsLastFirstTellingTheRest) {
    TLog log;
    auto* owner = new TProbe(nullptr, "O", log);
    new TProbe(owner, "A", log);
    new TProbe(owner, "B", log);
    new TProbe(owner, "C", log);
    ASSERT_EQ(owner->ComponentCount(), 3);
    EXPECT_EQ(owner->Components(2)->Name(), "C");
    EXPECT_EQ(owner->Components(0)->Owner(), owner);
    log.clear();
    delete owner;
    // O's own part is gone before its components are freed, so O itself hears nothing.
    EXPECT_EQ(log, (TLog{"~O", "B -C", "A -C", "~C", "A -B", "~B", "~A"}));
}

TEST(ComponentTest, OwnerThatDestroysComponentsItselfHearsOfEach) {
    TLog log;
    auto* owner = new TContainer(nullptr, "O", log);
    new TProbe(owner, "A", log);
    new TProbe(owner, "B", log);
    log.clear();
    delete owner;
    EXPECT_EQ(log, (TLog{"O -B", "A -B", "~B", "O -A", "~A", "~O"}));
}

TEST(ComponentTest, ComponentsIndexOutsideRaisesListError) {
    TLog log;
    TProbe owner(nullptr, "O", log);
    new TProbe(&owner, "A", log);
    for (int index : {-1, 1}) {
        try {
            owner.Components(index);
            FAIL() << index;
        } catch (const EListError& e) {
            EXPECT_EQ(e.Message(), "List index out of bounds (" + std::to_string(index) + ")");
        }
    }
}

TEST(ComponentTest, ComponentFreedDirectlyLeavesItsOwner) {
    TLog log;
    TProbe owner(nullptr, "O", log);
    auto* a = new TProbe(&owner, "A", log);
    auto* b = new TProbe(&owner, "B", log);
    a->peer = b;  // a sibling reference, cleared through the owner's notification
    log.clear();
    delete b;
    EXPECT_EQ(log, (TLog{"~B", "O -B", "A -B"}));
    EXPECT_EQ(a->peer, nullptr);
    ASSERT_EQ(owner.ComponentCount(), 1);
    EXPECT_EQ(owner.Components(0), a);
}

TEST(ComponentTest, InsertAndRemoveComponentNotifyOwnerAndItsComponents) {
    TLog log;
    TProbe first(nullptr, "P", log);
    TProbe second(nullptr, "Q", log);
    new TProbe(&second, "S", log);
    auto* moved = new TProbe(&first, "M", log);
    log.clear();

    second.InsertComponent(moved);
    EXPECT_EQ(log, (TLog{"P -M", "Q +M", "S +M"}));
    EXPECT_EQ(moved->Owner(), &second);
    EXPECT_EQ(first.ComponentCount(), 0);
    EXPECT_EQ(second.ComponentCount(), 2);

    log.clear();
    second.RemoveComponent(moved);
    EXPECT_EQ(log, (TLog{"Q -M", "S -M"}));
    EXPECT_EQ(moved->Owner(), nullptr);
    EXPECT_EQ(second.ComponentCount(), 1);
    delete moved;  // released, not freed: the caller owns it now
}

// Free notification between components in different trees, freed in either order.
class FreeNotificationTest : public ::testing::TestWithParam<bool> {};

TEST_P(FreeNotificationTest, ReferenceIsClearedWhicheverGoesFirst) {
    bool holderFirst = GetParam();
    TLog log;
    auto* holder = new TProbe(nullptr, "H", log);
    auto* target = new TProbe(nullptr, "T", log);
    holder->peer = target;
    target->peer = holder;
    holder->FreeNotification(target);
    holder->FreeNotification(target);  // a second request adds nothing
    log.clear();
    if (holderFirst) {
        delete holder;
        EXPECT_EQ(log, (TLog{"H still sees T", "~H", "T -H"}));
        EXPECT_EQ(target->peer, nullptr);
        delete target;
    } else {
        delete target;
        EXPECT_EQ(log, (TLog{"T still sees H", "~T", "H -T"}));
        EXPECT_EQ(holder->peer, nullptr);
        delete holder;
    }
}

INSTANTIATE_TEST_SUITE_P(Order, FreeNotificationTest, ::testing::Bool());

TEST(ComponentTest, GoingComponentIsMarkedDestroying) {
    struct TWatcher : TComponent {
        using TComponent::TComponent;
        bool sawDestroying = false;
        void Notification(TComponent* AComponent, TOperation Operation) override {
            if (Operation == opRemove)
                sawDestroying = AComponent->ComponentState().Contains(csDestroying);
        }
    };
    TWatcher watcher(nullptr);
    auto* going = new TComponent(nullptr);
    going->FreeNotification(&watcher);
    delete going;
    EXPECT_TRUE(watcher.sawDestroying);
}

TEST(ComponentTest, RemovedFreeNotificationIsNotDelivered) {
    TLog log;
    TProbe holder(nullptr, "H", log);
    auto* target = new TProbe(nullptr, "T", log);
    holder.FreeNotification(target);
    holder.RemoveFreeNotification(target);
    log.clear();
    delete target;
    EXPECT_EQ(log, TLog{"~T"});
}

TEST(ComponentTest, OwnerChainFreesEveryLevelAndTellsOtherTrees) {
    TLog log;
    auto* root = new TProbe(nullptr, "R", log);
    auto* middle = new TProbe(root, "M", log);
    auto* leaf = new TProbe(middle, "L", log);
    TProbe outsider(nullptr, "X", log);
    outsider.peer = leaf;
    leaf->peer = &outsider;
    leaf->FreeNotification(&outsider);
    log.clear();
    delete root;
    EXPECT_EQ(log, (TLog{"~R", "~M", "L still sees X", "~L", "X -L"}));
    EXPECT_EQ(outsider.peer, nullptr);
}

// A component that frees a sibling while their owner is freeing its components.
class DestroyedDuringOwnerDestructionTest : public ::testing::TestWithParam<bool> {};

TEST_P(DestroyedDuringOwnerDestructionTest, SiblingFreedByAnotherLeavesCleanly) {
    bool killerLast = GetParam();
    TLog log;
    auto* owner = new TProbe(nullptr, "O", log);
    TProbe* victim = nullptr;
    TKiller* killer = nullptr;
    if (killerLast) {
        victim = new TProbe(owner, "V", log);
        killer = new TKiller(owner, "K", log);
    } else {
        killer = new TKiller(owner, "K", log);
        victim = new TProbe(owner, "V", log);
    }
    killer->peer = victim;
    log.clear();
    delete owner;
    if (killerLast) {
        // K goes first and frees V, which leaves the owner while the owner is being destroyed.
        EXPECT_EQ(log, (TLog{"~O", "V -K", "~V", "~K"}));
    } else {
        EXPECT_EQ(log, (TLog{"~O", "K -V", "~V", "~K"}));
    }
}

INSTANTIATE_TEST_SUITE_P(Order, DestroyedDuringOwnerDestructionTest, ::testing::Bool());

TEST(ComponentTest, ComponentFreedFromANotificationDuringFreeNotification) {
    // The holder frees the dependent when the target goes; the dependent is registered with the
    // target too, so the target must not reach it after that.
    struct TChainHolder : TComponent {
        using TComponent::TComponent;
        TComponent* dependent = nullptr;
        void Notification(TComponent* AComponent, TOperation Operation) override {
            if (Operation != opRemove) return;
            if (AComponent == dependent) {
                dependent = nullptr;
            } else if (dependent) {
                TComponent* doomed = dependent;
                dependent = nullptr;
                delete doomed;
            }
        }
    };
    TChainHolder holder(nullptr);
    auto* target = new TComponent(nullptr);
    auto* dependent = new TComponent(nullptr);
    holder.dependent = dependent;
    holder.FreeNotification(dependent);
    target->FreeNotification(dependent);
    target->FreeNotification(&holder);
    delete target;  // tells holder first, which frees dependent before dependent's turn
    EXPECT_EQ(holder.dependent, nullptr);
}

}  // namespace
}  // namespace ko
