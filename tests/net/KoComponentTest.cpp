/*
 * Exercises the component base that formats status texts, counts read and write work in nested
 * units, and keeps the shared socket stack alive while components exist. Work units open with
 * StartWork, count through AddWork and close with FinishWork, separately for each mode; the
 * outermost pair fires the begin and end events. A log attached to a component turns those events
 * into lines that start with the sender's name, so tests can check both their order and who fired
 * them. The stack tests need a process with no other stack user alive, which is why they avoid the
 * fixture.
 */
#include "ko/net/KoComponent.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "ko/core/KoException.h"
#include "ko/sockets/KoStack.h"

namespace ko {
namespace {

/// Records every event a component fires, as readable lines.
struct TEventLog {
    std::vector<std::string> Lines;

    static std::string Mode(TWorkMode AMode) { return AMode == wmRead ? "read" : "write"; }

    // The handlers keep a pointer to this log, so the log must stay in place and must exist
    // whenever the component fires an event.
    void Attach(TKoComponent& AComponent) {
        AComponent.SetOnWorkBegin([this](TComponent* ASender, TWorkMode AMode, std::int32_t AMax) {
            Lines.push_back(ASender->Name() + " begin " + Mode(AMode) + " " + std::to_string(AMax));
        });
        AComponent.SetOnWork([this](TComponent* ASender, TWorkMode AMode, std::int32_t ACount) {
            Lines.push_back(ASender->Name() + " work " + Mode(AMode) + " " +
                            std::to_string(ACount));
        });
        AComponent.SetOnWorkEnd([this](TComponent* ASender, TWorkMode AMode) {
            Lines.push_back(ASender->Name() + " end " + Mode(AMode));
        });
    }
};

class KoComponentWork : public ::testing::Test {
protected:
    // The name is set because each logged line starts with it, which is how "c" and a relay are
    // told apart in one log.
    KoComponentWork() {
        component_.SetName("c");
        log_.Attach(component_);
    }

    TKoComponent component_{nullptr};
    TEventLog log_;
};

TEST(KoComponentStatus, EachStatusFormatsItsTextAndNamesTheSender) {
    struct TCase {
        TKoStatus Status;
        std::string Expected;
    };
    // Texts without a placeholder ignore the argument, while hsStatusText and the three ftp values
    // pass it through unchanged.
    const TCase cases[] = {
        {hsResolving, "Resolving hostname example.org."},
        {hsConnecting, "Connecting to example.org."},
        {hsConnected, "Connected."},
        {hsDisconnecting, "Disconnecting."},
        {hsDisconnected, "Disconnected."},
        {hsStatusText, "example.org"},
        {ftpTransfer, "example.org"},
        {ftpReady, "example.org"},
        {ftpAborted, "example.org"},
    };
    TKoComponent component(nullptr);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Expected);
        TComponent* sender = nullptr;
        // A value outside the statuses tested, so a handler that never runs cannot pass for one
        // that received the right status.
        int status = -1;
        std::string text;
        component.SetOnStatus([&](TComponent* ASender, TKoStatus AStatus, std::string AText) {
            sender = ASender;
            status = AStatus;
            text = AText;
        });
        component.ReportStatus(c.Status, std::string("example.org"));
        EXPECT_EQ(sender, &component);
        EXPECT_EQ(status, c.Status);
        EXPECT_EQ(text, c.Expected);
    }
}

TEST(KoComponentStatus, WithoutArgumentsThePlaceholderTakesAnEmptyText) {
    TKoComponent component(nullptr);
    std::vector<std::string> texts;
    component.SetOnStatus(
        [&](TComponent*, TKoStatus, std::string AText) { texts.push_back(AText); });
    // The missing argument is filled with nothing and raises no error, which leaves the space
    // before the full stop in the first text.
    component.ReportStatus(hsResolving);
    component.ReportStatus(hsDisconnected);
    EXPECT_EQ(texts, (std::vector<std::string>{"Resolving hostname .", "Disconnected."}));
}

TEST(KoComponentStatus, FormatsOnlyWhenAHandlerListens) {
    TKoComponent component(nullptr);
    // %s cannot take a number: the mismatch shows only when the text is actually formatted.
    EXPECT_NO_THROW(component.ReportStatus(hsResolving, 42, std::string("extra")));
    // Even a handler that ignores the text makes the component format it, so the bad argument now
    // raises.
    component.SetOnStatus([](TComponent*, TKoStatus, std::string) {});
    EXPECT_THROW(component.ReportStatus(hsResolving, 42), EConvertError);
}

TEST_F(KoComponentWork, NestedUnitsFireOnlyForTheOutermostAndReportRunningTotals) {
    component_.StartWork(wmRead, 100);
    component_.StartWork(wmRead, 100);
    component_.AddWork(wmRead, 10);
    component_.AddWork(wmRead, 10);
    // Closes only the inner unit, so no end event fires and the level falls from 2 to 1.
    component_.FinishWork(wmRead);
    EXPECT_EQ(component_.WorkLevel(wmRead), 1);
    component_.FinishWork(wmRead);
    EXPECT_EQ(log_.Lines, (std::vector<std::string>{"c begin read 100", "c work read 10",
                                                    "c work read 20", "c end read"}));
    // The counts outlive the unit: total and maximum can still be read after the last finish has
    // brought the level to 0.
    EXPECT_EQ(component_.WorkLevel(wmRead), 0);
    EXPECT_EQ(component_.WorkCount(wmRead), 20);
    EXPECT_EQ(component_.WorkCountMax(wmRead), 100);
}

TEST_F(KoComponentWork, AnInnerUnitDoesNotResetTheCounts) {
    component_.StartWork(wmWrite, 50);
    component_.AddWork(wmWrite, 30);
    // An inner start raises only the level. The maximum stays at 50 instead of 7, and the total
    // runs on to 30 + 5 = 35.
    component_.StartWork(wmWrite, 7);
    component_.AddWork(wmWrite, 5);
    EXPECT_EQ(component_.WorkCount(wmWrite), 35);
    EXPECT_EQ(component_.WorkCountMax(wmWrite), 50);
}

TEST_F(KoComponentWork, WorkWithoutAnOpenUnitIsIgnored) {
    component_.AddWork(wmRead, 10);
    // Opens a unit for writing only, so the read work that follows is still outside any unit and
    // is dropped without an error.
    component_.StartWork(wmWrite, 0);
    component_.AddWork(wmRead, 10);
    EXPECT_EQ(component_.WorkCount(wmRead), 0);
    EXPECT_EQ(log_.Lines, (std::vector<std::string>{"c begin write 0"}));
}

TEST_F(KoComponentWork, TheTwoModesCountIndependently) {
    component_.StartWork(wmRead, 0);
    component_.StartWork(wmWrite, 0);
    component_.AddWork(wmWrite, 4);
    // Ending the read unit must leave the write unit open, whose total goes on from 4 to 8.
    component_.FinishWork(wmRead);
    component_.AddWork(wmWrite, 4);
    component_.FinishWork(wmWrite);
    EXPECT_EQ(log_.Lines,
              (std::vector<std::string>{"c begin read 0", "c begin write 0", "c work write 4",
                                        "c end read", "c work write 8", "c end write"}));
}

TEST_F(KoComponentWork, AHandlerThatRaisesOnWorkEndStillClosesTheUnit) {
    component_.SetOnWorkEnd([](TComponent*, TWorkMode) { throw EKoException("handler failed"); });
    component_.StartWork(wmRead, 1);
    EXPECT_THROW(component_.FinishWork(wmRead), EKoException);
    EXPECT_EQ(component_.WorkLevel(wmRead), 0);
    // Shows that the level really returned to 0: were the failed unit still open, this start would
    // be an inner one and fire no begin event.
    component_.StartWork(wmRead, 2);
    EXPECT_EQ(log_.Lines.back(), "c begin read 2");
}

TEST_F(KoComponentWork, AWorkScopeClosesItsUnitOnReturnAndOnFailure) {
    {
        // The scope has to be a named local. A temporary would be destroyed at the end of its own
        // statement, closing the unit before any work was added.
        const TKoWorkScope work(component_, wmWrite, 3);
        component_.AddWork(wmWrite, 3);
    }
    EXPECT_THROW(
        {
            const TKoWorkScope work(component_, wmRead, 9);
            throw EKoReadTimeout("cut");
        },
        EKoReadTimeout);
    EXPECT_EQ(component_.WorkLevel(wmWrite), 0);
    EXPECT_EQ(component_.WorkLevel(wmRead), 0);
    EXPECT_EQ(log_.Lines,
              (std::vector<std::string>{"c begin write 3", "c work write 3", "c end write",
                                        "c begin read 9", "c end read"}));
}

TEST_F(KoComponentWork, AWorkScopeLetsTheFailureOfItsStepWinOverTheHandlers) {
    component_.SetOnWorkEnd([](TComponent*, TWorkMode) { throw EKoException("handler failed"); });
    // Left normally, the handler's failure reaches the caller.
    EXPECT_THROW({ const TKoWorkScope work(component_, wmRead, 1); }, EKoException);
    // Left by a failure, that failure does: a second one while unwinding would end the process.
    EXPECT_THROW(
        {
            const TKoWorkScope work(component_, wmRead, 1);
            throw EKoConnClosedGracefully("closed");
        },
        EKoConnClosedGracefully);
    // Both scopes closed their units although the handler raised each time, so neither failure
    // path leaves a level behind.
    EXPECT_EQ(component_.WorkLevel(wmRead), 0);
}

TEST_F(KoComponentWork, ARelayCountsAndFiresInsteadOfTheComponent) {
    // Held by a pointer so that it can be freed in the middle of the test, while the component
    // still refers to it.
    auto relay = std::make_unique<TKoComponent>(nullptr);
    relay->SetName("relay");
    log_.Attach(*relay);
    component_.SetWorkRelay(relay.get());
    component_.StartWork(wmRead, 8);
    component_.AddWork(wmRead, 8);
    component_.FinishWork(wmRead);
    EXPECT_EQ(log_.Lines, (std::vector<std::string>{"relay begin read 8", "relay work read 8",
                                                    "relay end read"}));
    EXPECT_EQ(relay->WorkCount(wmRead), 8);
    // The work is counted in one place only: the relay has the 8 bytes and the component's own
    // total stays untouched.
    EXPECT_EQ(component_.WorkCount(wmRead), 0);

    // A freed relay is forgotten, and the component counts for itself again.
    relay.reset();
    EXPECT_EQ(component_.WorkRelay(), nullptr);
    // The component's own handlers were bypassed and not removed, so its events reach the log
    // again as soon as the relay is gone.
    component_.StartWork(wmRead, 1);
    EXPECT_EQ(log_.Lines.back(), "c begin read 1");
}

TEST_F(KoComponentWork, AComponentCannotRelayToItself) {
    // The setting is ignored without an error. A component forwarding its work to itself would
    // never arrive at a place that counts it.
    component_.SetWorkRelay(&component_);
    EXPECT_EQ(component_.WorkRelay(), nullptr);
}

// The events carry 32-bit values; the counts are 64-bit.
constexpr std::int64_t Int32Max = std::numeric_limits<std::int32_t>::max();
// Both bounds are kept as 64-bit values so that Int32Max + 1 and Int32Min - 1 in the cases below
// do not overflow.
constexpr std::int64_t Int32Min = std::numeric_limits<std::int32_t>::min();

TEST_F(KoComponentWork, EventValuesOutside32BitsAreHeldAtTheBoundsWhileCountsStayExact) {
    struct TCase {
        std::int64_t Size;
        std::int64_t Reported;
    };
    const TCase cases[] = {{Int32Max, Int32Max},
                           {Int32Max + 1, Int32Max},
                           {Int32Min, Int32Min},
                           {Int32Min - 1, Int32Min}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Size);
        // A size of 2147483648 is announced as 2147483647, while WorkCountMax still gives the full
        // number. A handler that needs exact values has to ask the component and not rely on the
        // event.
        component_.StartWork(wmRead, c.Size);
        EXPECT_EQ(log_.Lines.back(), "c begin read " + std::to_string(c.Reported));
        EXPECT_EQ(component_.WorkCountMax(wmRead), c.Size);
        component_.FinishWork(wmRead);
    }
}

TEST_F(KoComponentWork, ATransferBeyond2GiBGoesOnWithTheEventHeldAtItsBound) {
    component_.StartWork(wmWrite, 0);
    component_.AddWork(wmWrite, Int32Max);
    EXPECT_EQ(log_.Lines.back(), "c work write " + std::to_string(Int32Max));
    // The total passes the bound by one, yet the event still fires and repeats the bound, so two
    // events in a row may carry the same value.
    component_.AddWork(wmWrite, 1);
    EXPECT_EQ(log_.Lines.back(), "c work write " + std::to_string(Int32Max));
    EXPECT_EQ(component_.WorkCount(wmWrite), Int32Max + 1);
}

TEST(KoComponentWorkUnwatched, CountsBeyond32BitsStayExactWithoutHandlers) {
    TKoComponent component(nullptr);
    const std::int64_t big = std::int64_t{1} << 40;
    component.StartWork(wmRead, big);
    component.AddWork(wmRead, big);
    // Adding a small amount to 2 to the power of 40 shows a total cut to 32 bits or rounded on the
    // way.
    component.AddWork(wmRead, 3);
    EXPECT_EQ(component.WorkCountMax(wmRead), big);
    EXPECT_EQ(component.WorkCount(wmRead), big + 3);
}

TEST(KoComponentStack, TheFirstComponentCreatesTheStackAndTheLastFreesIt) {
    ASSERT_EQ(ActiveStack(), nullptr) << "another test left a stack user alive";
    auto first = std::make_unique<TKoComponent>(nullptr);
    TKoStack* stack = ActiveStack();
    ASSERT_NE(stack, nullptr);
    {
        TKoComponent owner(nullptr);
        new TKoComponent(&owner);  // owned and freed by owner
        // The first component goes while the owner and its child still use the stack, so the stack
        // must not be tied to the component that created it.
        first.reset();
        EXPECT_EQ(ActiveStack(), stack);
    }
    EXPECT_EQ(ActiveStack(), nullptr);
}

TEST(KoComponentStack, AFailedStackCreationFailsTheComponentAndGivesTheReferenceBack) {
    ASSERT_EQ(ActiveStack(), nullptr);
    const TKoStackClass configured = ConfiguredStackClass();
    // An empty class leaves nothing to create the stack from, so the constructor has to fail.
    SetConfiguredStackClass(TKoStackClass());
    try {
        TKoComponent component(nullptr);
        ADD_FAILURE() << "no stack class, yet the component was made";
    } catch (const EKoException& e) {
        EXPECT_EQ(e.Message(), "Stack Class is undefined.");
    }
    // Has to come before the next component is made, since the setting is shared by the whole
    // process and would make that one fail too.
    SetConfiguredStackClass(configured);
    // Had the usage count stayed raised, this component would find no stack.
    TKoComponent component(nullptr);
    EXPECT_NE(ActiveStack(), nullptr);
}

}  // namespace
}  // namespace ko
