/*
 * Checks the socket binding: how errno values and lookup codes become Winsock numbers, that the
 * last error is kept per thread, and that blocking calls outlast signals. The mapping tests walk
 * tables of pairs. The signal tests share a harness in which a worker thread makes the blocking
 * call while the test thread keeps sending it SIGUSR1, and a loopback server or a vanishing
 * listener supplies the event that ends the wait. Descriptors are plain ints here, so each test
 * closes its own.
 */
#include "ko/sockets/posix/KoSocketBinding.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "support/LocalResolver.h"
#include "support/LoopbackServer.h"

namespace ko {
namespace {

// Code is an errno value in one table and an EAI_ lookup code in the other; the two number spaces
// go through different mapping functions.
struct TMappingRow {
    int Code;
    std::int32_t Winsock;
};

TEST(SocketBindingTest, MapsEveryErrnoOfTheTableOntoItsWinsockNumber) {
    // The mapping is not one to one: EPIPE and ESHUTDOWN both become 10058, so a number cannot be
    // turned back into a single errno.
    const TMappingRow rows[] = {
        {ECONNREFUSED, 10061},    {ECONNRESET, 10054},    {ETIMEDOUT, 10060},
        {EHOSTUNREACH, 10065},    {EADDRINUSE, 10048},    {EBADF, 10009},
        {ENOTSOCK, 10038},        {EINTR, 10004},         {EACCES, 10013},
        {EFAULT, 10014},          {EINVAL, 10022},        {EMFILE, 10024},
        {EAGAIN, 10035},          {EWOULDBLOCK, 10035},   {EINPROGRESS, 10036},
        {EALREADY, 10037},        {EDESTADDRREQ, 10039},  {EMSGSIZE, 10040},
        {EPROTOTYPE, 10041},      {ENOPROTOOPT, 10042},   {EPROTONOSUPPORT, 10043},
        {ESOCKTNOSUPPORT, 10044}, {EOPNOTSUPP, 10045},    {EPFNOSUPPORT, 10046},
        {EAFNOSUPPORT, 10047},    {EADDRNOTAVAIL, 10049}, {ENETDOWN, 10050},
        {ENETUNREACH, 10051},     {ENETRESET, 10052},     {ECONNABORTED, 10053},
        {ENOBUFS, 10055},         {EISCONN, 10056},       {ENOTCONN, 10057},
        {ESHUTDOWN, 10058},       {ETOOMANYREFS, 10059},  {ELOOP, 10062},
        {ENAMETOOLONG, 10063},    {EHOSTDOWN, 10064},     {ENOTEMPTY, 10066},
        {EPIPE, 10058},
    };
    for (const TMappingRow& row : rows) {
        // Names the code in a failure message, which would otherwise not tell which row was wrong.
        SCOPED_TRACE(row.Code);
        EXPECT_EQ(row.Winsock, binding::ErrnoToWinsock(row.Code));
    }
}

TEST(SocketBindingTest, PassesAnErrnoWithoutARowThroughAsItsOwnNumber) {
    // ENOENT has no row and comes back unchanged. Zero must stay zero, or success would turn into
    // an error.
    EXPECT_EQ(ENOENT, binding::ErrnoToWinsock(ENOENT));
    EXPECT_EQ(0, binding::ErrnoToWinsock(0));
}

TEST(SocketBindingTest, MapsLookupCodesOntoTheLookupNumbers) {
    // Several codes share a number: EAI_NONAME, EAI_NODATA and EAI_ADDRFAMILY all become 11001.
    // Others meet the errno table, such as EAI_FAMILY, which gives 10047 just as EAFNOSUPPORT
    // does.
    const TMappingRow rows[] = {
        {0, 0},
        {EAI_NONAME, 11001},
        {EAI_NODATA, 11001},
        {EAI_AGAIN, 11002},
        {EAI_FAIL, 11003},
        {EAI_FAMILY, 10047},
        {EAI_MEMORY, 8},
        {EAI_SERVICE, 10109},
        {EAI_SOCKTYPE, 10044},
        {EAI_ADDRFAMILY, 11001},
        {EAI_BADFLAGS, 10022},
        {EAI_OVERFLOW, 10014},
    };
    for (const TMappingRow& row : rows) {
        SCOPED_TRACE(row.Code);
        EXPECT_EQ(row.Winsock, binding::AddrInfoToWinsock(row.Code, 0));
    }
    // EAI_SYSTEM says that the cause is in errno, so the second argument decides: ECONNREFUSED
    // gives 10061.
    EXPECT_EQ(10061, binding::AddrInfoToWinsock(EAI_SYSTEM, ECONNREFUSED));
}

TEST(SocketBindingTest, RecordsTheMappedErrorOfAFailedCallForTheCallingThread) {
    // Cleared first, so the 10009 below can only come from the failed call. Descriptor -1 yields
    // EBADF, which maps to 10009.
    binding::SetLastOsError(0);
    char byte = 0;
    EXPECT_EQ(-1, binding::Recv(-1, &byte, 1, 0));
    EXPECT_EQ(10009, binding::LastOsError());

    // Starts at -1 so that the 0 expected below proves the other thread really read its own,
    // untouched value.
    std::int32_t seenByOtherThread = -1;
    std::thread([&] { seenByOtherThread = binding::LastOsError(); }).join();
    EXPECT_EQ(0, seenByOtherThread);
    EXPECT_EQ(10009, binding::LastOsError());
}

TEST(SocketBindingTest, MakesSocketsCloseOnExec) {
    const int fd = binding::Socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_NE(-1, fd);
    // Without the flag, a program started by this process would inherit the socket and could keep
    // the connection open.
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    ::close(fd);
}

TEST(SocketBindingTest, ReportsAFailedLookupAndFreesTheList) {
    KO_LOCAL_RESOLVER_OR_SKIP(resolver);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    binding::TAddrInfoList list;
    EXPECT_EQ(11001, binding::GetAddrInfo("no-such-host.invalid", nullptr, &hints, list));
    EXPECT_EQ(11001, binding::LastOsError());
    // The same list object is filled after a failed lookup, so the failure must leave it fit for
    // another use.
    EXPECT_EQ(0, binding::GetAddrInfo("127.0.0.1", nullptr, &hints, list));
    ASSERT_TRUE(list);
    EXPECT_EQ(AF_INET, list->ai_family);
}

TEST(SocketBindingTest, FindsServicesByNameAndByPort) {
    std::uint16_t netPort = 0;
    if (!binding::ServiceByName("http", netPort)) GTEST_SKIP() << "no services database";
    // Ports cross this interface in network byte order, hence ntohs here and htons in the lookup
    // by port.
    EXPECT_EQ(80, ntohs(netPort));
    const std::vector<std::string> names = binding::ServiceByPort(htons(80));
    ASSERT_FALSE(names.empty());
    EXPECT_EQ("http", names.front());
    EXPECT_FALSE(binding::ServiceByName("no-such-service", netPort));
}

// A handler for SIGUSR1 installed without SA_RESTART, so the signal interrupts blocking calls
// with EINTR; the previous disposition comes back at the end of the scope.
class InterruptingSignalScope {
public:
    InterruptingSignalScope() {
        struct sigaction action {};
        // The handler does nothing but has to exist: SIGUSR1's default action would end the
        // process, and an ignored signal would not interrupt a call.
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        ::sigaction(SIGUSR1, &action, &previous_);
    }
    ~InterruptingSignalScope() { ::sigaction(SIGUSR1, &previous_, nullptr); }

private:
    struct sigaction previous_ {};
};

// Runs ABlockingCall on a thread and signals that thread every few milliseconds until the call
// has returned. After ten seconds the call is ended by shutting AFd down.
template <class Call>
void RunWhileSignalling(int AFd, Call ABlockingCall) {
    // Declared before the worker and destroyed after the join, so no signal can meet the old
    // disposition, which belongs to the whole process.
    InterruptingSignalScope scope;
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        ABlockingCall();
        finished = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The worker is joined only after this loop, so its handle stays valid even if the thread ends
    // between the check and the signal.
    while (!finished && std::chrono::steady_clock::now() < deadline) {
        ::pthread_kill(worker.native_handle(), SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Wakes a call that is still stuck so that the join below returns; the caller's expectations
    // then report the failure.
    if (!finished) ::shutdown(AFd, SHUT_RDWR);
    worker.join();
}

// The caller owns the returned descriptor. The check is an EXPECT because ASSERT cannot be used in
// a function that returns a value.
int ConnectTo(const test::LoopbackServer& AServer) {
    const int fd = binding::Socket(AF_INET, SOCK_STREAM, 0);
    test::detail::TLoopbackAddress address(Ko_IPv4, AServer.Port());
    EXPECT_EQ(0, binding::Connect(fd, address.Address(), address.Length));
    return fd;
}

TEST(SocketBindingTest, RetriesARecvThatASignalInterrupts) {
    using namespace test::step;
    // The 300 ms pause leaves room for dozens of signals, one about every 5 ms, before the byte
    // arrives. HoldOpen keeps a close from ending the receive instead.
    test::LoopbackServer server({Accept(), Pause(300), Send("x"), HoldOpen()});
    const int fd = ConnectTo(server);
    ssize_t received = 0;
    char byte = 0;
    RunWhileSignalling(fd, [&] { received = binding::Recv(fd, &byte, 1, 0); });
    EXPECT_EQ(1, received);
    EXPECT_EQ('x', byte);
    ::close(fd);
}

TEST(SocketBindingTest, RetriesAPollThatASignalInterrupts) {
    using namespace test::step;
    test::LoopbackServer server({Accept(), Pause(300), Send("x"), HoldOpen()});
    const int fd = ConnectTo(server);
    // -1 waits without limit, while 10000 gives the poll a deadline it must still honour across
    // interruptions.
    for (int timeout : {-1, 10000}) {
        SCOPED_TRACE(timeout);
        pollfd entry{fd, POLLIN, 0};
        int ready = 0;
        RunWhileSignalling(fd, [&] { ready = binding::Poll(&entry, 1, timeout); });
        EXPECT_EQ(1, ready);
        EXPECT_TRUE(entry.revents & POLLIN);
    }
    ::close(fd);
}

TEST(SocketBindingTest, AnInterruptedConnectEndsWithTheConnectionsOutcome) {
    // The connect stays pending while the listener's queue is full; when the listener goes, the
    // next SYN is refused. A connect called again after EINTR would report 10037 or 10056.
    auto listener = std::make_unique<test::NeverAnsweringListener>();
    const int fd = binding::Socket(AF_INET, SOCK_STREAM, 0);
    test::detail::TLoopbackAddress address(Ko_IPv4, listener->Port());
    int result = 0;
    std::int32_t error = 0;
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        listener.reset();
    });
    RunWhileSignalling(fd, [&] {
        result = binding::Connect(fd, address.Address(), address.Length);
        // Read on the worker, because the last error belongs to the thread that made the call; the
        // test thread would see its own.
        error = binding::LastOsError();
    });
    closer.join();
    EXPECT_EQ(-1, result);
    // The pending connect may end as refused or as reset once the listener is gone.
    EXPECT_TRUE(error == 10061 || error == 10054) << error;
    ::close(fd);
}

}  // namespace
}  // namespace ko
