#include "ko/platform/OwnedOrBorrowed.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ko {
namespace {

class TTracked;
using THolder = TOwnedOrBorrowed<TTracked>;

/// Logs its destruction and what its holder held at that moment, which shows whether the
/// reference was cleared before the delete (as free notifications need).
class TTracked {
public:
    TTracked(std::string AName, std::vector<std::string>& ALog, const THolder* AHolder = nullptr)
        : name_(std::move(AName)), log_(ALog), holder_(AHolder) {}
    ~TTracked() {
        const bool stillHeld = holder_ != nullptr && holder_->Get() == this;
        log_.push_back(name_ + (stillHeld ? " freed while held" : " freed"));
    }

private:
    std::string name_;
    std::vector<std::string>& log_;
    const THolder* holder_;
};

TEST(OwnedOrBorrowed, FreesOnlyWhatItOwnsAndClearsTheReferenceFirst) {
    std::vector<std::string> log;
    TTracked borrowed("borrowed", log);
    {
        THolder holder;
        holder.Own(new TTracked("first", log, &holder));
        holder.Borrow(&borrowed);  // replacing an owned object frees it
        EXPECT_FALSE(holder.Owns());
        holder.Own(new TTracked("second", log, &holder));  // a borrowed one is only let go
        EXPECT_TRUE(holder.Owns());
        EXPECT_FALSE(holder == nullptr);
    }  // the destructor frees the owned one
    EXPECT_EQ(log, (std::vector<std::string>{"first freed", "second freed"}));
}

TEST(OwnedOrBorrowed, ForgetKeepsTheOwnershipOnRecordReleaseGivesItUp) {
    std::vector<std::string> log;
    THolder holder;
    TTracked* object = new TTracked("object", log);
    holder.Own(object);
    holder.Forget();  // freed elsewhere, e.g. by its TComponent owner
    EXPECT_TRUE(holder == nullptr);
    EXPECT_TRUE(holder.Owns());
    holder.FreeIfOwned();  // nothing held: nothing to free, ownership ends
    EXPECT_FALSE(holder.Owns());
    EXPECT_TRUE(log.empty());

    holder.Own(object);
    EXPECT_EQ(holder.Release(), object);
    EXPECT_FALSE(holder.Owns());
    EXPECT_TRUE(holder == nullptr);
    EXPECT_TRUE(log.empty());
    delete object;
    EXPECT_EQ(log, std::vector<std::string>{"object freed"});
}

TEST(OwnedOrBorrowed, SetOwnsTakesOverAnObjectHandedInAsBorrowed) {
    std::vector<std::string> log;
    {
        THolder holder;
        holder.Borrow(new TTracked("adopted", log));
        holder.SetOwns(true);
    }
    EXPECT_EQ(log, std::vector<std::string>{"adopted freed"});
}

}  // namespace
}  // namespace ko
