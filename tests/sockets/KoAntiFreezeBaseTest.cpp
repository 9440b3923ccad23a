/*
 * Checks that TKoAntiFreezeBase keeps one registered instance at a time and that blocking waits
 * leave it alone. CountingAntiFreeze supplies the idle work and counts its calls. Construction
 * fills the static registration and destruction empties it, so a test must leave no hook alive or
 * the next one cannot create its own.
 */
#include "ko/sockets/KoAntiFreezeBase.h"

#include <gtest/gtest.h>

#include <memory>

#include "ko/core/KoException.h"

namespace ko {
namespace {

class CountingAntiFreeze : public TKoAntiFreezeBase {
public:
    explicit CountingAntiFreeze(TComponent* AOwner) : TKoAntiFreezeBase(AOwner) {}
    void DoIdleWork() override { ++IdleWork; }
    int IdleWork = 0;
};

TEST(AntiFreezeTest, StartsWithItsDefaultsAndRegistersItself) {
    CountingAntiFreeze hook(nullptr);
    EXPECT_TRUE(hook.Active());
    EXPECT_TRUE(hook.ApplicationHasPriority());
    EXPECT_EQ(250, hook.IdleTimeOut());
    EXPECT_TRUE(hook.OnlyWhenIdle());
    EXPECT_EQ(&hook, TKoAntiFreezeBase::Registered());
}

TEST(AntiFreezeTest, OnlyOneInstanceMayExist) {
    auto first = std::make_unique<CountingAntiFreeze>(nullptr);
    try {
        CountingAntiFreeze second(nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const EKoException& e) {
        EXPECT_EQ("Only one TKoAntiFreeze can exist per application.", e.Message());
    }
    // The refused second construction must leave the first registration as it was.
    EXPECT_EQ(first.get(), TKoAntiFreezeBase::Registered());
    first.reset();
    EXPECT_EQ(nullptr, TKoAntiFreezeBase::Registered());
    CountingAntiFreeze third(nullptr);
    EXPECT_EQ(&third, TKoAntiFreezeBase::Registered());
}

TEST(AntiFreezeTest, AnOwnerFreesItsInstanceAndTheRegistration) {
    {
        TComponent owner(nullptr);
        // Not deleted here: the owner frees it when the block ends.
        new CountingAntiFreeze(&owner);
        EXPECT_NE(nullptr, TKoAntiFreezeBase::Registered());
    }
    EXPECT_EQ(nullptr, TKoAntiFreezeBase::Registered());
}

TEST(AntiFreezeTest, BlockingWaitsNeverYieldToTheHook) {
    CountingAntiFreeze hook(nullptr);
    EXPECT_FALSE(TKoAntiFreezeBase::ShouldUseHook());
    // Goes through all four combinations of the two flags; none may reach DoIdleWork.
    for (bool idle : {false, true}) {
        for (bool override : {false, true}) TKoAntiFreezeBase::ProcessWhileWaiting(idle, override);
    }
    EXPECT_EQ(0, hook.IdleWork);
}

}  // namespace
}  // namespace ko
