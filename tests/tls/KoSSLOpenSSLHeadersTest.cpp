// The OpenSSL binding: what a missing library or a library lacking an entry leads to, that the
// library is started once however many contexts are made, and the lock table that libraries
// without locks of their own lock through. Stand-in libraries (tests/support/TlsStubLibrary.cpp)
// take the real ones' places where the real ones cannot show a case.
#include "ko/tls/KoSSLOpenSSLHeaders.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ko/core/KoException.h"
#include "ko/platform/DynamicLibrary.h"
#include "ko/tls/KoSSLContext.h"
#include "support/FailureOf.h"
#include "support/TlsLibraryScope.h"

namespace ko {
namespace {

using namespace std::chrono_literals;

const std::string CouldNotLoad = "EKoOSSLCouldNotLoadSSLLibrary: Could not load SSL library.";

/// How making a context ended: "" when it was made, else the failure's class and message.
std::string ContextFailure() {
    return test::FailureOf([] { TKoSSLContext context; });
}

/// The binding is process-wide: each test starts from a stopped library and leaves it stopped,
/// with the names it found, so the other suites start it afresh as they would in a new process.
class TlsBinding : public ::testing::Test {
protected:
    test::TTlsLibraryScope Scope;
    const ossl::TKoTlsLibraryNames Real = Scope.SavedNames();
};

TEST_F(TlsBinding, AMissingLibraryFailsEveryStartUntilTheRealOneIsNamed) {
    struct Case {
        const char* What;
        ossl::TKoTlsLibraryNames Names;
        std::string Missing;
    };
    const Case cases[] = {
        {"no crypto library", {"libko-no-such-crypto.so.3", Real.Ssl}, "libko-no-such-crypto.so.3"},
        {"no TLS library", {Real.Crypto, "/nonexistent/libssl.so.3"}, "/nonexistent/libssl.so.3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        ossl::SetTlsLibraryNames(c.Names);
        EXPECT_FALSE(ossl::StartTlsLibrary());
        EXPECT_FALSE(ossl::TlsLibraryStarted());
        EXPECT_NE(ossl::LastBindFailure().find(c.Missing), std::string::npos)
            << ossl::LastBindFailure();
        // Nothing of the library that did load may be left callable.
        EXPECT_EQ(ossl::Api().SSL_CTX_new, nullptr);
        EXPECT_EQ(ossl::Api().ERR_get_error, nullptr);
        for (int attempt = 1; attempt <= 3; ++attempt)
            EXPECT_EQ(ContextFailure(), CouldNotLoad) << "attempt " << attempt;

        ossl::SetTlsLibraryNames(Real);
        EXPECT_EQ(ContextFailure(), "");
        EXPECT_TRUE(ossl::TlsLibraryStarted());
        EXPECT_EQ(ossl::LastBindFailure(), "");
        ossl::StopTlsLibrary();
    }
}

// The pairs of names are tried in order (on Windows the OpenSSL 3 names, then the older ones)
// until one loads whole; a pair of which only one file loads does not count.
TEST_F(TlsBinding, ThePairsOfNamesAreTriedInOrderUntilOneLoadsWhole) {
    const ossl::TKoTlsLibraryNames missing{"libko-no-such-crypto", "libko-no-such-ssl"};
    ossl::SetTlsLibraryNameChoices({missing, {Real.Crypto, missing.Ssl}, Real});
    EXPECT_EQ(ContextFailure(), "");
    EXPECT_TRUE(ossl::TlsLibraryStarted());
    ossl::StopTlsLibrary();

    ossl::SetTlsLibraryNameChoices({missing, {Real.Crypto, missing.Ssl}});
    EXPECT_EQ(ContextFailure(), CouldNotLoad);
    EXPECT_NE(ossl::LastBindFailure().find(missing.Crypto), std::string::npos)
        << ossl::LastBindFailure();
    EXPECT_EQ(ossl::Api().SSL_CTX_new, nullptr);
}

TEST_F(TlsBinding, ALibraryLackingARequiredEntryIsNeverBound) {
    ossl::SetTlsLibraryNames({Real.Crypto, KO_TLS_STUB_SSL_INCOMPLETE_PATH});
    for (int attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE(attempt);
        EXPECT_FALSE(ossl::BindTlsLibrary());
        EXPECT_NE(ossl::LastBindFailure().find("SSL_CTX_set_cipher_list"), std::string::npos)
            << ossl::LastBindFailure();
        EXPECT_EQ(ossl::Api().SSL_CTX_new, nullptr);
        EXPECT_EQ(ContextFailure(), CouldNotLoad);
        EXPECT_FALSE(ossl::TlsLibraryStarted());
    }

    ossl::SetTlsLibraryNames(Real);
    TKoSSLContext context;
    context.BuildContext(ctxClient);
    EXPECT_NE(context.LibraryContext(), nullptr);
}

/// Both libraries replaced by stand-ins: a TLS library whose initialisation counts its calls, and
/// a crypto library of the kind that wants lock callbacks but lacks the optional RAND_screen.
/// The fixture holds its own handles on them, to read what they were given.
class TlsStandInBinding : public TlsBinding {
protected:
    void SetUp() override {
        TlsBinding::SetUp();
        Ssl = LoadDynamicLibrary(KO_TLS_STUB_SSL_PATH);
        Crypto = LoadDynamicLibrary(KO_TLS_STUB_CRYPTO_PATH);
        ASSERT_NE(Ssl, nullptr) << LastLoadError();
        ASSERT_NE(Crypto, nullptr) << LastLoadError();
        ossl::SetTlsLibraryNames({KO_TLS_STUB_CRYPTO_PATH, KO_TLS_STUB_SSL_PATH});
    }
    void TearDown() override {
        TlsBinding::TearDown();
        FreeDynamicLibrary(Crypto);
        FreeDynamicLibrary(Ssl);
    }

    int StartCount() { return Read<int (*)()>(Ssl, "KoStubStartCount")(); }
    void SetStartResult(int AResult) { Read<void (*)(int)>(Ssl, "KoStubSetStartResult")(AResult); }
    ossl::TLockingCallback InstalledLockingCallback() {
        return Read<ossl::TLockingCallback (*)()>(Crypto, "KoStubLockingCallback")();
    }
    ossl::TThreadIdCallback InstalledThreadIdCallback() {
        return Read<ossl::TThreadIdCallback (*)()>(Crypto, "KoStubThreadIdCallback")();
    }

    TLibraryHandle Ssl = nullptr;
    TLibraryHandle Crypto = nullptr;

private:
    template <class TFunction>
    static TFunction Read(TLibraryHandle ALibrary, const char* AName) {
        void* found = FindExport(ALibrary, AName);
        if (found == nullptr) throw std::runtime_error(std::string("the stand-in lacks ") + AName);
        return reinterpret_cast<TFunction>(found);
    }
};

TEST_F(TlsStandInBinding, AMissingOptionalEntryDoesNotStopTheBind) {
    ASSERT_TRUE(ossl::BindTlsLibrary()) << ossl::LastBindFailure();
    EXPECT_EQ(ossl::LastBindFailure(), "");
    EXPECT_EQ(ossl::Api().RAND_screen, nullptr);
    EXPECT_NE(ossl::Api().CRYPTO_num_locks, nullptr);
    EXPECT_EQ(reinterpret_cast<void*>(ossl::Api().SSL_CTX_new), FindExport(Ssl, "SSL_CTX_new"));
}

TEST_F(TlsStandInBinding, OnlyTheFirstContextStartsTheLibrary) {
    const int before = StartCount();
    EXPECT_EQ(ContextFailure(), "");
    EXPECT_TRUE(ossl::TlsLibraryStarted());
    // Were the later contexts to start it again, they would now fail to load it.
    ossl::SetTlsLibraryNames({"libko-no-such-crypto.so.3", "libko-no-such-ssl.so.3"});
    EXPECT_EQ(ContextFailure(), "");
    EXPECT_EQ(ContextFailure(), "");
    EXPECT_EQ(StartCount() - before, 1);
    EXPECT_TRUE(ossl::TlsLibraryStarted());
}

TEST_F(TlsStandInBinding, ContextsMadeOnManyThreadsAtOnceStartTheLibraryOnce) {
    constexpr int threads = 8;
    for (int round = 1; round <= 20; ++round) {
        SCOPED_TRACE(round);
        ossl::StopTlsLibrary();
        const int before = StartCount();
        std::latch ready(threads);
        std::vector<std::future<std::string>> made;
        for (int i = 0; i < threads; ++i)
            made.push_back(std::async(std::launch::async, [&ready] {
                ready.arrive_and_wait();
                return ContextFailure();
            }));
        for (auto& failure : made) EXPECT_EQ(failure.get(), "");
        EXPECT_EQ(StartCount() - before, 1);
    }
}

TEST_F(TlsStandInBinding, ALibraryThatFailsToInitialiseIsNotStartedUntilItSucceeds) {
    SetStartResult(0);
    EXPECT_FALSE(ossl::StartTlsLibrary());
    EXPECT_FALSE(ossl::TlsLibraryStarted());
    EXPECT_EQ(ContextFailure(), CouldNotLoad);
    EXPECT_EQ(ContextFailure(), CouldNotLoad);

    SetStartResult(1);
    const int before = StartCount();
    EXPECT_EQ(ContextFailure(), "");
    EXPECT_TRUE(ossl::TlsLibraryStarted());
    EXPECT_EQ(StartCount() - before, 1);
}

TEST_F(TlsStandInBinding, TheStartHandsOverTheLockTableAndTheStopTakesItBack) {
    EXPECT_EQ(ContextFailure(), "");
    EXPECT_EQ(ossl::LockCount(), 7);  // the stand-in's CRYPTO_num_locks
    EXPECT_EQ(InstalledLockingCallback(), &ossl::LockingCallback);
    const ossl::TThreadIdCallback threadId = InstalledThreadIdCallback();
    ASSERT_NE(threadId, nullptr);
    unsigned long otherThreadsId = 0;
    std::thread([&] { otherThreadsId = threadId(); }).join();
    EXPECT_NE(threadId(), otherThreadsId);

    ossl::StopTlsLibrary();
    EXPECT_EQ(InstalledLockingCallback(), nullptr);
    EXPECT_EQ(ossl::LockCount(), 0);
    EXPECT_FALSE(ossl::TlsLibraryStarted());
}

/// Runs ACall on a thread of its own; its future becomes ready when ACall has returned.
template <class TCall>
std::future<void> OnAnotherThread(TCall ACall) {
    return std::async(std::launch::async, ACall);
}

void Lock(int AMode, int ANumber) {
    ossl::LockingCallback(AMode, ANumber, __FILE__, __LINE__);
}

class TlsLockTable : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = ossl::LockCount();
        ossl::ResizeLockTable(4);
    }
    void TearDown() override { ossl::ResizeLockTable(saved_); }

private:
    int saved_ = 0;
};

TEST_F(TlsLockTable, ANumberedLockIsHeldFromTheLockCallToTheUnlockCall) {
    ASSERT_EQ(ossl::LockCount(), 4);
    // Bit 0 asks for the lock; older libraries add their read (4) and write (8) bits to both.
    struct Case {
        int Number;
        int LockMode;
        int UnlockMode;
    };
    for (const Case& c : {Case{0, 1, 2}, Case{3, 1 | 4, 2 | 4}, Case{2, 1 | 8, 2 | 8}}) {
        SCOPED_TRACE(c.Number);
        Lock(c.LockMode, c.Number);
        // The other locks stay free meanwhile.
        OnAnotherThread([&] {
            Lock(1, (c.Number + 1) % 4);
            Lock(2, (c.Number + 1) % 4);
        }).wait();
        std::future<void> waiter = OnAnotherThread([&] {
            Lock(c.LockMode, c.Number);
            Lock(c.UnlockMode, c.Number);
        });
        // Held: the other thread cannot have it (a correct table never lets it through).
        EXPECT_EQ(waiter.wait_for(100ms), std::future_status::timeout);
        Lock(c.UnlockMode, c.Number);
        waiter.wait();
    }
}

TEST_F(TlsLockTable, NumbersOutsideTheTableAreIgnored) {
    const int outside[] = {-1, 4, 1000};
    for (int number : outside) Lock(1, number);
    // None of the table's locks was taken in their place: another thread gets every one.
    std::future<void> taker = OnAnotherThread([] {
        for (int number = 0; number < 4; ++number) {
            Lock(1, number);
            Lock(2, number);
        }
    });
    const bool gotEvery = taker.wait_for(10s) == std::future_status::ready;
    for (int number : outside) Lock(2, number);  // frees what a faulty table would have taken
    taker.wait();
    EXPECT_TRUE(gotEvery);
}

}  // namespace
}  // namespace ko
