/*
 * Checks that a holder of a class reference answers with the class last set, both in one thread
 * and while several threads read and another writes. The classes are told apart by the names they
 * report.
 */
#include "ko/platform/ConfiguredClass.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ko/platform/Persistent.h"

namespace ko {
namespace {

struct TShape : TPersistent {};
struct TSquare : TShape {};
struct TCircle : TShape {};
using TShapeClass = TClassRef<TShape>;

TEST(ConfiguredClass, AnswersTheInitialClassUntilReplacedAndMakesThatClass) {
    TConfiguredClass<TShapeClass> setting(TShapeClass::Of<TSquare>());
    EXPECT_EQ(setting.Get().Create()->ClassName(), "TSquare");
    setting.Set(TShapeClass::Of<TCircle>());
    EXPECT_EQ(setting.Get().Create()->ClassName(), "TCircle");
    setting.Set(TShapeClass());
    EXPECT_TRUE(setting.Get().IsEmpty());
}

TEST(ConfiguredClass, ReadersOnOtherThreadsSeeOneOfTheClassesSetNeverATornValue) {
    TConfiguredClass<TShapeClass> setting(TShapeClass::Of<TSquare>());
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i)
        readers.emplace_back([&] {
            while (!stop.load()) {
                // The name is taken once, so both comparisons judge the same answer of Get.
                const std::string name = setting.Get().ClassName();
                if (name != "TSquare" && name != "TCircle") ++wrong;
            }
        });
    // Even i sets TCircle and odd i TSquare, so each pass changes the value under the readers.
    for (int i = 0; i < 2000; ++i)
        setting.Set(i % 2 ? TShapeClass::Of<TSquare>() : TShapeClass::Of<TCircle>());
    stop.store(true);
    // Joined before wrong is read, so the count is final.
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace ko
