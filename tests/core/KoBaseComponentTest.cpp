#include "ko/core/KoBaseComponent.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ko {
namespace {

// Two levels that follow the stack's convention: each sets its own defaults in its own
// SetUpComponent, called from its own constructor.
class TProbeBase : public TKoBaseComponent {
public:
    explicit TProbeBase(TComponent* AOwner, std::vector<std::string>* ALog = nullptr)
        : TKoBaseComponent(AOwner), log_(ALog) {
        // Within a constructor this names the version of the class being built, so a TProbe passes
        // through here first with the base setup and only then runs its own.
        SetUpComponent();
    }
    int Port() const { return port_; }

protected:
    void SetUpComponent() {
        // The library's base class gets its setup from here, before this level's defaults are
        // written.
        TKoBaseComponent::SetUpComponent();
        port_ = 80;
        if (log_) log_->push_back("base");
    }
    std::vector<std::string>* log_;

private:
    // Starts at a value other than the default, so reading 80 proves that the setup ran.
    int port_ = 0;
};

class TProbe : public TProbeBase {
public:
    explicit TProbe(TComponent* AOwner, std::vector<std::string>* ALog = nullptr,
                    bool* ADestroyed = nullptr)
        : TProbeBase(AOwner, ALog), destroyed_(ADestroyed) {
        // By now TProbeBase is complete, so port_ is already 80.
        SetUpComponent();
    }
    ~TProbe() override {
        // The flag belongs to the test and outlives the probe, so it can still be read once the
        // object is gone.
        if (destroyed_) *destroyed_ = true;
    }
    const std::string& Host() const { return host_; }

protected:
    // Does not call the version in TProbeBase: the base constructor has already done that work,
    // and a call here would log "base" twice.
    void SetUpComponent() {
        host_ = "localhost";
        if (log_) log_->push_back("derived");
    }

private:
    std::string host_;
    bool* destroyed_;
};

TEST(KoBaseComponent, SetsUpOnceBasePartFirstWithOrWithoutOwner) {
    TComponent owner(nullptr);
    std::vector<std::string> ownedLog, unownedLog;
    // Never deleted here, because the owner frees it; the second probe has no owner and lives on
    // the stack.
    auto* owned = new TProbe(&owner, &ownedLog);
    TProbe unowned(nullptr, &unownedLog);

    const std::vector<std::string> order = {"base", "derived"};
    EXPECT_EQ(ownedLog, order);
    EXPECT_EQ(unownedLog, order);
    EXPECT_EQ(owned->Port(), unowned.Port());
    EXPECT_EQ(owned->Host(), unowned.Host());
    EXPECT_EQ(unowned.Port(), 80);
    EXPECT_EQ(unowned.Host(), "localhost");
    EXPECT_FALSE(owned->InDesigner());
    EXPECT_FALSE(unowned.InDesigner());

    EXPECT_EQ(owned->Owner(), &owner);
    EXPECT_EQ(unowned.Owner(), nullptr);
    ASSERT_EQ(owner.ComponentCount(), 1);
    EXPECT_EQ(owner.Components(0), owned);
}

TEST(KoBaseComponent, TheOwnerFreesWhatItOwns) {
    bool destroyed = false;
    {
        TComponent owner(nullptr);
        // The pointer is dropped on purpose: leaving the block destroys the owner, and that alone
        // must set the flag.
        new TProbe(&owner, nullptr, &destroyed);
        EXPECT_FALSE(destroyed);
    }
    EXPECT_TRUE(destroyed);
}

TEST(KoBaseComponent, InDesignerFollowsTheDesigningFlag) {
    TKoBaseComponent component(nullptr);
    component.SetDesigning(true);
    EXPECT_TRUE(component.InDesigner());
    component.SetDesigning(false);
    EXPECT_FALSE(component.InDesigner());
}

}  // namespace
}  // namespace ko
