// What Windows answers for the operating-system services, checked against the system's own
// calls: its thread ids, thread descriptions without the Linux kernel's fifteen-character cut,
// the code page's lead bytes and the system's error texts.
#include "ko/platform/OSServices.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <thread>

#include "support/ThreadName.h"

namespace ko {
namespace {

TEST(OSServicesWindowsTest, ThreadIdIsTheSystemsAndDiffersPerThread) {
    const std::uint64_t mainId = CurrentThreadId();
    EXPECT_EQ(mainId, ::GetCurrentThreadId());
    std::uint64_t otherId = 0, otherSystemId = 0;
    std::thread([&] {
        otherId = CurrentThreadId();
        otherSystemId = ::GetCurrentThreadId();
    }).join();
    EXPECT_EQ(otherId, otherSystemId);
    EXPECT_NE(otherId, mainId);
}

TEST(OSServicesWindowsTest, NameThreadKeepsTheWholeName) {
    for (const std::string name : {"worker", "a-rather-long-thread-name", ""}) {
        SCOPED_TRACE(name);
        std::string kept = "unset";
        std::thread([&] {
            NameThread(name);
            kept = test::CurrentThreadName();
        }).join();
        EXPECT_EQ(kept, name);
    }
}

TEST(OSServicesWindowsTest, LeadBytesAreTheSystemCodePagesOwn) {
    const auto& leadBytes = SystemLeadBytes();
    for (int value = 0; value < 256; ++value) {
        SCOPED_TRACE(value);
        EXPECT_EQ(leadBytes[static_cast<std::size_t>(value)],
                  ::IsDBCSLeadByte(static_cast<BYTE>(value)) != FALSE);
    }
    EXPECT_EQ(OperatingSystemFamily(), osWindows);
}

// FormatMessage's text, its closing line break (and blanks) cut.
std::string FormattedMessage(DWORD AError) {
    char text[512] = {};
    const DWORD length =
        ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                         AError, 0, text, sizeof text, nullptr);
    std::string message(text, length);
    message.erase(message.find_last_not_of("\r\n ") + 1);
    return message;
}

TEST(OSServicesWindowsTest, ErrorTextsAreTheSystemsWithoutTheLineBreak) {
    EXPECT_EQ(SystemErrorText(0), "");
    for (const DWORD error : {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_SHARING_VIOLATION,
                              ERROR_MOD_NOT_FOUND}) {
        SCOPED_TRACE(error);
        const std::string text = SystemErrorText(error);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text, FormattedMessage(error));
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
    }
}

}  // namespace
}  // namespace ko
