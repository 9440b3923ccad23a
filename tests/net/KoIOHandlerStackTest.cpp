// The TCP handler against scripted loopback peers: what arrives in pieces, late, too long, cut
// off or reset; what leaves buffered or transformed; and the connect with and without a time-out.
#include "ko/net/KoIOHandlerStack.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cctype>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ko/core/KoException.h"
#include "ko/net/KoComponent.h"
#include "ko/net/KoConnectThread.h"
#include "ko/net/KoIntercept.h"
#include "ko/platform/OSServices.h"
#include "ko/platform/Streams.h"
#include "ko/sockets/KoSocketHandle.h"
#include "ko/sockets/KoStack.h"
#include "support/LocalResolver.h"
#include "support/BoundedHandler.h"
#include "support/LoopbackServer.h"
#include "support/TestSockets.h"

namespace ko {
namespace {

using namespace ko::test;
using TClock = std::chrono::steady_clock;



// The connection is already open on return. A test that needs settings or status events during the
// connect must build its handler itself, while everything set on this one takes effect afterwards.
// The server has to be declared before the handler so that it outlives it.
std::unique_ptr<TKoIOHandlerStack> ConnectTo(const LoopbackServer& AServer) {
    auto handler = NewBoundedHandler(AServer.Host(), AServer.Port());
    handler->OpenHandler();
    return handler;
}

// Reads exactly the number of lines asked for. Asking for more than the peer sends would end in a
// time-out or a raised close, not in a shorter list.
std::vector<std::string> ReadLines(TKoIOHandler& AHandler, int ACount,
                                   const std::string& ATerminator) {
    std::vector<std::string> lines;
    for (int i = 0; i < ACount; ++i) lines.push_back(AHandler.ReadLine(ATerminator));
    return lines;
}

// Uses the steady clock, so a change of the system time cannot distort the result. Part
// milliseconds are cut off, so 59.9 counts as 59.
std::int64_t ElapsedMilliseconds(TClock::time_point AStart) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - AStart).count();
}

// --- Reading lines ---

TEST(KoIOHandlerStackReadLine, FindsLinesAndTerminatorsSplitAtEveryOffset) {
    struct TCase {
        std::string Wire;
        std::string Terminator;
        std::vector<std::string> Lines;
    };
    // With the LF terminator, "hello\r\n" must come back as "hello", so the CR before the LF is
    // dropped too. In the second case the five-byte terminator ends each text, and the line breaks
    // inside it are no line ends of their own.
    const TCase cases[] = {
        {"hello\r\nworld\n", "\n", {"hello", "world"}},
        {"body\r\n.\r\nnext\r\n.\r\n", "\r\n.\r\n", {"body", "next"}},
    };
    for (const TCase& c : cases) {
        // Tries each inner offset, so both pieces are non-empty. For the first wire of 13 bytes
        // that is 1 to 12; a split at 6 puts the CR in the first piece and the LF in the second,
        // where a search that looked only at new bytes could go wrong.
        for (std::size_t split = 1; split < c.Wire.size(); ++split) {
            SCOPED_TRACE(c.Terminator.size() == 1 ? "LF" : "CRLF.CRLF");
            SCOPED_TRACE("split at " + std::to_string(split));
            LoopbackServer server({step::Accept(), step::SendInPieces(c.Wire, {split}, 5)});
            auto handler = ConnectTo(server);
            EXPECT_EQ(ReadLines(*handler, 2, c.Terminator), c.Lines);
            // Nothing may be left over: the last terminator has to be consumed along with its
            // line.
            EXPECT_TRUE(handler->HasNoInput());
        }
    }
}

TEST(KoIOHandlerStackReadLine, MaxLineLengthIsInclusiveAndTheActionDecidesAboutOneByteMore) {
    struct TCase {
        const char* Name;
        std::string Wire;
        TKoMaxLineAction Action;
        bool Raises;
        std::vector<std::string> Lines;  // read after the first line (or the failure)
    };
    // The limit is 10 and the terminator does not count, so "0123456789\n" passes under both
    // actions. With an eleventh byte maException raises and maSplit returns ten bytes, then "a".
    // The unterminated case shows that the excess alone raises, without a terminator in sight.
    const TCase cases[] = {
        {"exact, exception", "0123456789\n", maException, false, {"0123456789"}},
        {"exact, split", "0123456789\n", maSplit, false, {"0123456789"}},
        {"one more, exception", "0123456789a\n", maException, true, {}},
        {"one more, split", "0123456789a\n", maSplit, false, {"0123456789", "a"}},
        {"one more unterminated, exception", "0123456789a", maException, true, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        LoopbackServer server({step::Accept(), step::Send(c.Wire), step::HoldOpen()});
        auto handler = ConnectTo(server);
        handler->SetMaxLineLength(10);
        handler->SetMaxLineAction(c.Action);
        ASSERT_TRUE(handler->WaitForData(BoundedReadTimeout));
        if (c.Raises) {
            EXPECT_THROW(handler->ReadLine(), EKoReadLnMaxLineLengthExceeded);
            // The failed read leaves the whole text in the buffer, terminator included, so a
            // caller can raise the limit or take the bytes another way.
            EXPECT_EQ(handler->TakeInputText(), c.Wire) << "nothing may be consumed";
            continue;
        }
        std::vector<std::string> lines =
            ReadLines(*handler, static_cast<int>(c.Lines.size()), "\n");
        EXPECT_EQ(lines, c.Lines);
        EXPECT_EQ(handler->LastLineSplit(), false) << "the last piece ended at its terminator";
    }
}

TEST(KoIOHandlerStackReadLine, SplitPieceIsMarked) {
    // Thirteen characters against a limit of 10 give a piece of ten and a rest of three.
    LoopbackServer server({step::Accept(), step::Send("0123456789abc\n"), step::HoldOpen()});
    auto handler = ConnectTo(server);
    handler->SetMaxLineLength(10);
    handler->SetMaxLineAction(maSplit);
    EXPECT_EQ(handler->ReadLine(), "0123456789");
    // The mark belongs to the latest ReadLine. It is set for the piece cut at the limit and
    // cleared once "abc" ends at its terminator, which lets a caller join the pieces into one line
    // again.
    EXPECT_TRUE(handler->LastLineSplit());
    EXPECT_EQ(handler->ReadLine(), "abc");
    EXPECT_FALSE(handler->LastLineSplit());
}

// --- Time-outs ---

TEST(KoIOHandlerStackTimeout, SlowBytesWithinTheReadTimeoutMakeALine) {
    // Each byte arrives well inside the per-wait limit, though the whole line takes longer.
    LoopbackServer server(
        {step::Accept(), step::SendInPieces("slow\n", {1, 1, 1, 1}, 60), step::HoldOpen()});
    auto handler = ConnectTo(server);
    handler->SetReadTimeout(1000);
    EXPECT_EQ(handler->ReadLine(), "slow");
    EXPECT_FALSE(handler->LastLineTimedOut());
}

TEST(KoIOHandlerStackTimeout, SilenceRaisesFromACountedReadAndEndsALineEmpty) {
    // Two bytes arrive where three are asked for, and the held connection keeps the peer's close
    // from ending the wait first.
    LoopbackServer server({step::Accept(), step::Send("ab"), step::HoldOpen()});
    auto handler = ConnectTo(server);
    handler->SetReadTimeout(200);

    TBytes bytes;
    // A counted read raises on a time-out and takes nothing. ReadLine reports the same silence
    // with an empty result and LastLineTimedOut, so a caller has to check that flag to tell a
    // time-out from an empty line.
    EXPECT_THROW(handler->ReadIntoBytes(bytes, 3, false), EKoReadTimeout);
    EXPECT_EQ(handler->ReadLine(), "");
    EXPECT_TRUE(handler->LastLineTimedOut());
    EXPECT_EQ(handler->TakeInputText(), "ab") << "bytes that arrived stay buffered";
}

TEST(KoIOHandlerStackTimeout, ZeroArgumentLooksOnceWithoutWaiting) {
    LoopbackServer server(
        {step::Accept(), step::Pause(200), step::Send("ready\n"), step::HoldOpen()});
    auto handler = ConnectTo(server);
    // The peer is still pausing, so the single look finds nothing and the call returns at once
    // with the time-out flag set.
    EXPECT_EQ(handler->ReadLine("\n", 0), "");
    EXPECT_TRUE(handler->LastLineTimedOut());

    ASSERT_TRUE(handler->WaitForData(BoundedReadTimeout));
    // Brings the waiting bytes into the buffer, so that the next ReadLine with a zero argument can
    // be answered from there.
    EXPECT_GT(handler->FillInputBuffer(false, 0, false), 0);
    EXPECT_EQ(handler->ReadLine("\n", 0), "ready") << "a buffered line needs no wait";
    EXPECT_FALSE(handler->LastLineTimedOut());
    EXPECT_EQ(handler->ReadLine("\n", 0), "");
    EXPECT_TRUE(handler->LastLineTimedOut());
    // With the connection still open and nothing to receive, the look answers -1.
    EXPECT_EQ(handler->FillInputBuffer(false, 0, false), -1);
}

TEST(KoIOHandlerStackTimeout, ReadTimeoutZeroWaitsWithoutLimit) {
    LoopbackServer server(
        {step::Accept(), step::Pause(300), step::Send("late\n"), step::HoldOpen()});
    auto handler = ConnectTo(server);
    // Zero has two meanings. As the ReadTimeout setting it removes the limit, whereas as the
    // argument of ReadLine it allows one look without a wait.
    handler->SetReadTimeout(0);
    EXPECT_EQ(handler->ReadLine(), "late");
    EXPECT_FALSE(handler->LastLineTimedOut());
}

// --- The peer's close and reset ---

TEST(KoIOHandlerStackClose, CloseInTheMiddleOfALineRaisesAndKeepsTheBytes) {
    LoopbackServer server({step::Accept(), step::Send("partial"), step::Close()});
    auto handler = ConnectTo(server);
    EXPECT_THROW(handler->ReadLine(), EKoConnClosedGracefully);
    // The read that meets the peer's close also releases the socket, but the seven bytes of the
    // unfinished line stay available.
    EXPECT_FALSE(handler->HasOpenSocket());
    EXPECT_EQ(handler->TakeInputText(), "partial");
}

TEST(KoIOHandlerStackClose, CloseInTheMiddleOfACountedReadRaisesAndKeepsTheBytes) {
    const std::string sixty(60, 'x');
    LoopbackServer server({step::Accept(), step::Send(sixty), step::Close()});
    auto handler = ConnectTo(server);
    TBytes bytes;
    // Sixty of the hundred bytes arrive. They are not handed out through the byte array but stay
    // in the buffer, where TakeInputText finds them.
    EXPECT_THROW(handler->ReadIntoBytes(bytes, 100, false), EKoConnClosedGracefully);
    EXPECT_EQ(handler->TakeInputText(), sixty);
}

TEST(KoIOHandlerStackClose, CountedStreamReadCutShortStoresWhatArrived) {
    const std::string sixty(60, 'y');
    LoopbackServer server({step::Accept(), step::Send(sixty), step::Close()});
    auto handler = ConnectTo(server);
    TMemoryStream stream;
    // The stream read differs from the read into bytes: it raises the same exception, but the
    // sixty bytes are already in the stream. A caller that catches it has to expect partial
    // content.
    EXPECT_THROW(handler->ReadToStream(&stream, 100, false), EKoConnClosedGracefully);
    EXPECT_EQ(stream.Size(), 60);
}

TEST(KoIOHandlerStackClose, BufferedBytesKeepTheHandlerConnectedAfterThePeerClosed) {
    LoopbackServer server({step::Accept(), step::Send("0123456789"), step::Close()});
    auto handler = ConnectTo(server);
    int disconnects = 0;
    // Counts the disconnect status, which must come once although the end of the stream is met
    // while bytes are still unread.
    handler->SetOnStatus([&](TComponent*, TKoStatus AStatus, std::string) {
        if (AStatus == hsDisconnected) ++disconnects;
    });
    // The server has finished its script, close included, before the handler looks for the first
    // time.
    ASSERT_TRUE(server.WaitUntilDone());
    ASSERT_TRUE(handler->WaitForData(BoundedReadTimeout));

    // Each look takes one receive: the bytes first, then the end of the stream.
    for (int look = 0; look < 10 && handler->HasOpenSocket(); ++look) {
        EXPECT_TRUE(handler->IsConnected());
        // IsConnected itself receives and may just have released the socket, so the socket is
        // checked again before the wait.
        if (handler->HasOpenSocket()) handler->WaitForData(BoundedReadTimeout);
    }
    EXPECT_FALSE(handler->HasOpenSocket());
    EXPECT_EQ(disconnects, 1);
    EXPECT_TRUE(handler->IsConnected()) << "10 unread bytes";

    TBytes bytes;
    // Exactly the ten buffered bytes are asked for, so the read is met from the buffer and needs
    // no socket.
    handler->ReadIntoBytes(bytes, 10, false);
    EXPECT_EQ(BytesToText(bytes), "0123456789");
    EXPECT_FALSE(handler->IsConnected());
}

TEST(KoIOHandlerStackClose, ResetConnectionRaisesTheSocketError) {
    if (!LaterReceivesSeeAReset())
        GTEST_SKIP() << "this system's sockets read a reset that came before the receive as an "
                        "orderly close";
    // The reset waits for a byte from the client, so it cannot overtake the connect.
    LoopbackServer server({step::Accept(), step::Receive(1), step::Reset()});
    auto handler = ConnectTo(server);
    // This byte lets the server go on to its reset.
    handler->WriteText("x");
    try {
        handler->ReadLine();
        FAIL() << "a reset must raise";
    } catch (const EKoSocketError& e) {
        // The number follows Winsock's numbering on each platform, so callers can compare with one
        // value everywhere.
        EXPECT_EQ(e.SocketErrorNumber(), 10054);
    }
}

TEST(KoIOHandlerStackClose, WritingAfterThePeerWentRaisesInsteadOfKillingTheProcess) {
    LoopbackServer server({step::Accept(), step::Receive(1), step::Reset()});
    auto handler = ConnectTo(server);
    handler->WriteText("x");
    // Makes sure that the reset has been issued before the writes start.
    ASSERT_TRUE(server.WaitUntilDone());
    const std::string chunk(4096, 'z');
    bool raised = false;
    // The first writes after a reset may still be accepted by the system, so the test goes on
    // until one fails. It gives up after 100 chunks of 4096 bytes, which is 409600 bytes. On Linux
    // such a write can raise SIGPIPE, which by default ends the process, so reaching the catch at
    // all is part of what is tested.
    for (int i = 0; i < 100 && !raised; ++i) {
        try {
            handler->WriteText(chunk);
        } catch (const EKoSocketError& e) {
            raised = true;
            // Which of the two errors comes depends on how the system reports the dead connection,
            // so both are accepted.
            EXPECT_TRUE(e.SocketErrorNumber() == 10054 || e.SocketErrorNumber() == 10058)
                << e.SocketErrorNumber();
        }
    }
    EXPECT_TRUE(raised);
}

// --- Writing ---

/// An intercept that records the size of every chunk handed to the transport.
struct TSendRecorder {
    TKoConnectionIntercept Intercept{nullptr};
    std::vector<std::size_t> Chunks;

    // The callback keeps the address of this object, so a recorder has to stay where it was made.
    // It reads the size and leaves the buffer as it is, so the bytes on the wire are unchanged.
    TSendRecorder() {
        Intercept.SetOnSend(
            [this](TKoConnectionIntercept*, TBytes& ABuffer) { Chunks.push_back(ABuffer.size()); });
    }
};

TEST(KoIOHandlerStackWrite, ThresholdSendsExactlyThatManyBytesAndKeepsTheRest) {
    // The replies serve as signals. The server sends "A" only once ten bytes have arrived and "B"
    // only after the other fifteen, so reading each one proves how far the output has got.
    LoopbackServer server(
        {step::Accept(), step::Receive(10), step::Send("A"), step::Receive(15), step::Send("B")});
    auto handler = ConnectTo(server);
    TSendRecorder recorder;
    handler->SetIntercept(&recorder.Intercept);

    handler->BeginWriteBuffering(10);
    // Of these 25 bytes the first 10 are sent and 15 stay buffered, although 15 is above the
    // threshold too. One write that crosses the threshold thus causes one send here, not as many
    // as would fit.
    handler->WriteText("0123456789abcdefghijklmno");
    EXPECT_EQ(handler->ReadOneChar(), 'A') << "the first 10 bytes left at once";
    EXPECT_EQ(handler->OutgoingBuffer()->ByteCount(), 15);
    // Ending the buffering sends what is left. Until then the server waits for its fifteen bytes
    // and does not answer "B".
    handler->EndWriteBuffering();
    EXPECT_EQ(handler->ReadOneChar(), 'B');

    EXPECT_EQ(recorder.Chunks, (std::vector<std::size_t>{10, 15}));
    EXPECT_EQ(server.Received(), (std::vector<std::string>{"0123456789", "abcdefghijklmno"}));
}

TEST(KoIOHandlerStackWrite, BufferedWritesLeaveInOneSend) {
    LoopbackServer server({step::Accept(), step::ReceiveUntil("\r\n\r\n")});
    auto handler = ConnectTo(server);
    TSendRecorder recorder;
    handler->SetIntercept(&recorder.Intercept);

    // Without a threshold, nothing is sent before EndWriteBuffering, however much is written.
    handler->BeginWriteBuffering();
    handler->WriteLine("GET / HTTP/1.1");
    handler->WriteLine("Host: localhost");
    handler->WriteLine();
    EXPECT_TRUE(recorder.Chunks.empty());
    handler->EndWriteBuffering();

    // The two lines take 14 + 2 and 15 + 2 bytes and the empty one 2, which makes 35 in one chunk.
    EXPECT_EQ(recorder.Chunks, (std::vector<std::size_t>{35}));
    EXPECT_EQ(server.ReceivedText(), "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n");
}

TEST(KoIOHandlerStackWrite, InterceptChangesTheBytesBothWays) {
    LoopbackServer server({step::Accept(), step::ReceiveUntil("\n"), step::Send("WORLD\r\n")});
    auto handler = ConnectTo(server);
    TKoConnectionIntercept intercept(nullptr);
    // Flipping the bit 0x20 changes the case of an ASCII letter, as from 'h' (0x68) to 'H' (0x48).
    // The isalpha test keeps CR and LF as they are, which the line reading and the server's wait
    // for "\n" depend on. The bytes are unsigned, as isalpha requires.
    auto flipCase = [](TKoConnectionIntercept*, TBytes& ABuffer) {
        for (std::uint8_t& b : ABuffer)
            if (std::isalpha(b)) b ^= 0x20;
    };
    intercept.SetOnSend(flipCase);
    intercept.SetOnReceive(flipCase);
    handler->SetIntercept(&intercept);

    handler->WriteLine("hello");
    // The intercept runs before the search for the line end, so ReadLine returns the transformed
    // text.
    EXPECT_EQ(handler->ReadLine(), "world");
    EXPECT_EQ(server.ReceivedText(), "HELLO\r\n");
}

TEST(KoIOHandlerStackWrite, InterceptThatSwallowsAChunkReadsAsTheClose) {
    LoopbackServer server({step::Accept(), step::Send("dropped"), step::HoldOpen()});
    auto handler = ConnectTo(server);
    TKoConnectionIntercept intercept(nullptr);
    // An emptied buffer looks to the handler like a receive of zero bytes, which is how a socket
    // reports the orderly end. An intercept that only wants to hold data back therefore ends the
    // connection, even though the peer keeps it open.
    intercept.SetOnReceive([](TKoConnectionIntercept*, TBytes& ABuffer) { ABuffer.clear(); });
    handler->SetIntercept(&intercept);
    EXPECT_THROW(handler->ReadLine(), EKoConnClosedGracefully);
    EXPECT_FALSE(handler->HasOpenSocket());
}

TEST(KoIOHandlerStackReadLine, ReceivesOfAtMostRecvBufferSizeKeepEveryByteWithOrWithoutIntercept) {
    std::string wire;
    // Builds 1890 bytes: ten lines of 8 bytes, ninety of 9 and a hundred of 10, line ends
    // included. At no more than 7 bytes a time that takes at least 270 receives, so every line is
    // spread over several of them.
    for (int i = 0; i < 200; ++i) wire += "line " + std::to_string(i) + "\r\n";
    for (const bool intercepted : {false, true}) {
        SCOPED_TRACE(intercepted ? "intercepted" : "plain");
        LoopbackServer server({step::Accept(), step::Send(wire)});
        auto handler = ConnectTo(server);
        handler->SetRecvBufferSize(7);
        TKoConnectionIntercept intercept(nullptr);
        std::string seen;
        std::size_t largest = 0;
        // Sees each received chunk before it is buffered. Joined together, the chunks must give
        // the wire text exactly, and the largest shows whether the size limit was kept.
        intercept.SetOnReceive([&](TKoConnectionIntercept*, TBytes& ABuffer) {
            seen.append(ABuffer.begin(), ABuffer.end());
            largest = std::max(largest, ABuffer.size());
        });
        if (intercepted) handler->SetIntercept(&intercept);
        // Stops at the first wrong line, since the lines after it would only repeat the failure.
        for (int i = 0; i < 200; ++i) ASSERT_EQ(handler->ReadLine(), "line " + std::to_string(i));
        EXPECT_TRUE(handler->HasNoInput());
        // Without the intercept nothing is recorded, so these checks would have no data to work
        // on.
        if (intercepted) {
            EXPECT_EQ(seen, wire);
            EXPECT_LE(largest, 7u);
        }
    }
}

// --- Connecting ---

TEST(KoIOHandlerStackConnect, IPv6LoopbackCarriesBytesBothWays) {
    if (!IPv6LoopbackAvailable()) GTEST_SKIP() << "no ::1 here";
    LoopbackServer server({step::Accept(), step::ReceiveUntil("\n"), step::Send("pong\n")},
                          Ko_IPv6);
    auto handler = NewBoundedHandler("::1", server.Port());
    // The IP version has to be set before OpenHandler, because the socket is made for one address
    // family.
    handler->SetIPVersion(Ko_IPv6);
    handler->OpenHandler();
    handler->WriteLine("ping");
    EXPECT_EQ(handler->ReadLine(), "pong");
    EXPECT_EQ(server.ReceivedText(), "ping\r\n");
    EXPECT_EQ(handler->SocketHandle()->RemotePort(), server.Port());
    // An IPv6 address has several spellings, such as "::1" and "0:0:0:0:0:0:0:1", so both sides
    // are brought to one form before they are compared.
    EXPECT_EQ(TKoStack::CanonicalIPv6(handler->SocketHandle()->RemoteIP()),
              TKoStack::CanonicalIPv6("::1"));
}

TEST(KoIOHandlerStackConnect, LiteralsConnectWithoutLookupAndNamesAreResolvedFirst) {
    struct TCase {
        std::string Host;
        std::vector<std::string> Statuses;
    };
    // A literal address skips the lookup and its status. A name reports the lookup first, and the
    // connecting status then shows the resolved address, not the name.
    const TCase cases[] = {
        {"127.0.0.1", {"Connecting to 127.0.0.1."}},
        {"localhost", {"Resolving hostname localhost.", "Connecting to 127.0.0.1."}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Host);
        LoopbackServer server({step::Accept(), step::HoldOpen()});
        auto handler = NewBoundedHandler(c.Host, server.Port());
        std::vector<std::string> statuses;
        // Set before the open, as both statuses are sent while OpenHandler runs.
        handler->SetOnStatus(
            [&](TComponent*, TKoStatus, std::string AText) { statuses.push_back(AText); });
        handler->OpenHandler();
        EXPECT_EQ(statuses, c.Statuses);
        EXPECT_TRUE(handler->HasOpenSocket());
    }
}

TEST(KoIOHandlerStackConnect, RefusedConnectRaisesTheRefusalWithAndWithoutAWorker) {
    // Covers both ways of connecting: 0 uses the calling thread, while 1000 and -1 go through a
    // worker, whose failure has to reach the caller with the same number and text.
    for (int timeout : {0, 1000, -1}) {
        SCOPED_TRACE("ConnectTimeout " + std::to_string(timeout));
        auto handler = NewBoundedHandler("127.0.0.1", RefusingPort());
        handler->SetConnectTimeout(timeout);
        try {
            handler->OpenHandler();
            FAIL() << "the connect must be refused";
        } catch (const EKoConnectTimeout&) {
            FAIL() << "a refusal is no time-out";
        } catch (const EKoSocketError& e) {
            EXPECT_EQ(e.SocketErrorNumber(), 10061);
            EXPECT_EQ(e.Message(), "Socket Error # 10061\r\nConnection refused.");
        }
    }
}

TEST(KoIOHandlerStackConnect, UnresolvableNameRaisesHostNotFound) {
    KO_LOCAL_RESOLVER_OR_SKIP(resolver);
    // Names under .invalid are reserved and do not exist, so the lookup has to fail whatever the
    // network. The port plays no part, since the failure comes before the connect.
    auto handler = NewBoundedHandler("no-such-host.invalid", 80);
    try {
        handler->OpenHandler();
        FAIL() << "the name must not resolve";
    } catch (const EKoSocketError& e) {
        EXPECT_EQ(e.SocketErrorNumber(), 11001);
        EXPECT_EQ(e.Message(), "Socket Error # 11001\r\nHost not found.");
    }
}

TEST(KoIOHandlerStackConnect, ANameMayBeTriedAtItsIPv6AddressWhenItsIPv4OneFails) {
    if (!IPv6LoopbackAvailable()) GTEST_SKIP() << "no ::1 here";
    KO_LOCAL_RESOLVER_OR_SKIP(resolver);
    // Gives dual.test an address in both families and v4only.test an IPv4 one alone, so the two
    // names differ only in whether there is anything to fall back to.
    ASSERT_TRUE(resolver.UseHosts("127.0.0.1 dual.test v4only.test\n::1 dual.test\n"))
        << resolver.Why();
    struct TCase {
        const char* Host;
        bool Fallback;
        bool Reached;  // else the IPv4 refusal stands
    };
    const TCase cases[] = {
        {"dual.test", true, true},  {"dual.test", false, false}, {"v4only.test", true, false},
        {"127.0.0.1", true, false}, {"localhost", true, true},  // ::1, whatever the hosts file
                                                                // lists
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Host) + (c.Fallback ? " with" : " without") + " fallback");
        // Nothing of this server listens on IPv4, so the first attempt at its port is refused and
        // a connection can come only from the fallback.
        LoopbackServer server({step::Accept(), step::Receive(2)}, Ko_IPv6);  // ::1 alone
        auto handler = NewBoundedHandler(c.Host, server.Port());
        handler->SetFallbackToIPv6(c.Fallback);
        try {
            handler->OpenHandler();
            handler->WriteText("hi");
            EXPECT_TRUE(c.Reached) << "connected";
            // After a successful fallback the handler's own IPVersion has changed, which a caller
            // that reuses the handler has to expect.
            EXPECT_EQ(handler->IPVersion(), Ko_IPv6);
        } catch (const EKoSocketError& e) {
            EXPECT_FALSE(c.Reached) << e.Message();
            // When the fallback is off or finds no address, the caller gets the error of the IPv4
            // attempt.
            EXPECT_EQ(e.SocketErrorNumber(), 10061);
        }
    }
}

// --- The connect with a time-out ---

// What a blocking connect ends with when another thread closes its socket under it, as the
// stack reports it: a reset or an abort on Linux, the cancelled call (ERROR_OPERATION_ABORTED)
// under wine's Winsock.
bool IsClosedUnderConnectError(std::int32_t AError) {
    if (OperatingSystemFamily() == osWindows) return AError == 995;
    return AError == 10054 || AError == 10053;
}

// The count covers the whole process and includes workers of earlier tests, so only the difference
// from an earlier reading says anything about one open.
std::uint64_t WorkersStartedSince(std::uint64_t ABefore) {
    return TKoConnectThread::StartedCount() - ABefore;
}

TEST(KoIOHandlerStackConnectTimeout, ZeroConnectsOnTheCallingThread) {
    LoopbackServer server({step::Accept(), step::HoldOpen()});
    auto handler = NewBoundedHandler(server.Host(), server.Port());
    const std::uint64_t before = TKoConnectThread::StartedCount();
    handler->OpenHandler();
    EXPECT_TRUE(handler->HasOpenSocket());
    // No worker thread may be started when the connect has no time-out.
    EXPECT_EQ(WorkersStartedSince(before), 0u);
}

TEST(KoIOHandlerStackConnectTimeout, AnsweringPeerConnectsThroughOneWorker) {
    // Negative values set no limit but still use a worker, and -2 is treated like -1.
    for (int timeout : {1000, -1, -2}) {
        SCOPED_TRACE("ConnectTimeout " + std::to_string(timeout));
        LoopbackServer server({step::Accept(), step::ReceiveUntil("\n")});
        auto handler = NewBoundedHandler(server.Host(), server.Port());
        handler->SetConnectTimeout(timeout);
        const std::uint64_t before = TKoConnectThread::StartedCount();
        handler->OpenHandler();
        EXPECT_EQ(WorkersStartedSince(before), 1u);
        // The worker has already ended when OpenHandler returns, so it no longer touches the
        // socket handle that the caller now uses.
        EXPECT_EQ(TKoConnectThread::RunningCount(), 0);
        EXPECT_EQ(handler->SocketHandle()->RemotePort(), server.Port());
        // The connection was made on another thread; writing over it from this one shows that the
        // handler took it over.
        handler->WriteLine("over the worker's connection");
        EXPECT_EQ(server.ReceivedText(), "over the worker's connection\r\n");
    }
}

TEST(KoIOHandlerStackConnectTimeout, SilentPeerTimesOutClosesAndEndsTheWorker) {
    NeverAnsweringListener silent;
    for (int timeout : {50, 1000}) {
        SCOPED_TRACE("ConnectTimeout " + std::to_string(timeout));
        auto handler = NewBoundedHandler(silent.Host(), silent.Port());
        handler->SetConnectTimeout(timeout);
        const auto start = TClock::now();
        try {
            handler->OpenHandler();
            FAIL() << "a silent peer must time out";
        } catch (const EKoConnectTimeout& e) {
            EXPECT_EQ(e.Message(), "Connect timed out.");
        }
        const std::int64_t elapsed = ElapsedMilliseconds(start);
        // The open may not give up before its limit, and the upper bound below shows that it does
        // not linger after it either.
        EXPECT_GE(elapsed, timeout);
        // The release ends the blocked connect at once (a connect left blocked would take
        // minutes); the slack of a second is for a loaded two-core machine.
        EXPECT_LT(elapsed, timeout + 8 * ConnectPollStep);
        // A timed-out open leaves the handler closed, with no socket, the open flag false and no
        // worker still blocked on the handle.
        EXPECT_FALSE(handler->HasOpenSocket());
        EXPECT_FALSE(handler->OpenFlag());
        EXPECT_EQ(TKoConnectThread::RunningCount(), 0);
    }
}

TEST(KoIOHandlerStackConnectTimeout, WithoutLimitItWaitsUntilTheWorkerEnds) {
    NeverAnsweringListener silent;
    auto handler = NewBoundedHandler(silent.Host(), silent.Port());
    handler->SetConnectTimeout(-1);
    // Nothing ends this connect but a release from outside, some steps into the wait.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        handler->SocketHandle()->ReleaseSocket();
    });
    const auto start = TClock::now();
    try {
        handler->OpenHandler();
        // ADD_FAILURE is used and not FAIL, because FAIL would return from the test before the
        // join, and destroying a thread that was not joined ends the process.
        ADD_FAILURE() << "the released connect must fail";
    } catch (const EKoConnectTimeout&) {
        ADD_FAILURE() << "there is no limit to time out against";
    } catch (const EKoSocketError& e) {
        // Not released by a waiter that gave up, so the failure is the worker's to report.
        EXPECT_TRUE(IsClosedUnderConnectError(e.SocketErrorNumber())) << e.SocketErrorNumber();
    }
    releaser.join();
    // The wait lasted until the outside release, so a limit of -1 did not end it earlier.
    EXPECT_GE(ElapsedMilliseconds(start), 600);
    EXPECT_EQ(TKoConnectThread::RunningCount(), 0);
}

// --- The connect worker itself ---

class KoConnectThreadTest : public ::testing::Test {
protected:
    // A bound socket handle aimed at the silent listener, not yet connecting.
    KoConnectThreadTest() {
        // The order matters: the handle needs its socket before it can be bound, and the peer's
        // address has to be set before the worker, which connects to it, is started by a test.
        handle_.AllocateHandle(1, 0);
        handle_.BindLocal();
        handle_.SetPeerEndpoint("127.0.0.1", silent_.Port(), Ko_IPv4);
        worker_.SetTargetSocket(&handle_);
    }
    // A failed test must not leave the worker blocked for minutes in the destructor.
    ~KoConnectThreadTest() override {
        // Terminate comes before the release, so the failure that the release causes counts as
        // intended. This body runs before any member is destroyed, so handle and worker are both
        // still valid.
        worker_.Terminate();
        handle_.ReleaseSocket();
    }

    // Starts the worker and gives it time to block in connect().
    void StartBlockedWorker() {
        worker_.Start();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // The worker also reads as terminated when it ends by itself, so a true value here would
        // mean that the connect had already finished and there was nothing left to release.
        ASSERT_FALSE(worker_.Terminated()) << "the connect must still be blocked";
    }

    // Declared before the handle so that it is destroyed after it.
    TKoComponent stackUser_{nullptr};  // holds the process-wide stack for the handle
    TKoSocketHandle handle_;
    // Declared after the handle, because it holds a pointer to it and so has to be destroyed
    // first.
    TKoConnectThread worker_;
    // Declared last, so it goes first: a worker left blocked by a failed test is then refused
    // at its next SYN instead of retrying for minutes.
    NeverAnsweringListener silent_;
};

TEST_F(KoConnectThreadTest, ReleaseByTheWaiterEndsTheBlockedConnectWithoutAFailure) {
    StartBlockedWorker();
    // With the order reversed, the worker could see the connect fail before it was marked as given
    // up and would report an error that nobody asked for.
    worker_.Terminate();  // the waiter gives up first, as ConnectWithTimeout does
    handle_.ReleaseSocket();
    EXPECT_TRUE(worker_.WaitFor(8 * ConnectPollStep)) << "close alone would leave it blocked";
    // A failure that the waiter caused is dropped, so both the code and the text stay empty.
    EXPECT_EQ(worker_.FailureCode(), 0);
    EXPECT_EQ(worker_.FailureText(), "");
}

TEST_F(KoConnectThreadTest, ReleaseFromElsewhereIsReportedAsTheResetItCauses) {
    // Documents what each system answers a connect() whose socket is shut down under it.
    StartBlockedWorker();
    // There is no Terminate before this release, so to the worker the failure looks like one from
    // outside, and it has to keep the code and the text for the caller.
    handle_.ReleaseSocket();
    ASSERT_TRUE(worker_.WaitFor(8 * ConnectPollStep));
    // The worker marks itself terminated at its end, although nobody called Terminate.
    EXPECT_TRUE(worker_.Terminated());
    EXPECT_TRUE(IsClosedUnderConnectError(worker_.FailureCode())) << worker_.FailureCode();
    EXPECT_NE(worker_.FailureText(), "");
}

TEST(KoConnectThreadRelease, OnlyFailuresTheWaitersReleaseCausesAreIgnored) {
    struct TCase {
        std::int32_t Error;
        bool ReleasedByWaiter;
        bool Ignored;
    };
    // The errors fall into three groups. 10009 and 10038 are ignored even without a release, while
    // 10054, 10053 and 995 are ignored only if the waiter released the socket. A refusal (10061),
    // 10060 and an unknown host (11001) are reported even after a release, since closing the
    // socket does not cause them.
    const TCase cases[] = {
        {10009, false, true},
        {10038, false, true},
        {10054, true, true},
        {10053, true, true},
        {10054, false, false},
        {10053, false, false},
        {10061, true, false},
        {10060, true, false},
        {11001, true, false},
        // Winsock ends a connect whose socket another thread closed with "operation aborted".
        {995, true, true},
        {995, false, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.Error) + (c.ReleasedByWaiter ? " released" : " on its own"));
        EXPECT_EQ(TKoConnectThread::IsReleaseFailure(c.Error, c.ReleasedByWaiter), c.Ignored);
    }
}

TEST(KoIOHandlerStackDefault, IsTheDefaultHandlerClass) {
    // The registered class is checked by name and the object that MakeDefaultHandler makes by its
    // type, so the two cannot drift apart unnoticed.
    EXPECT_EQ(DefaultHandlerClass().ClassName(), "TKoIOHandlerStack");
    std::unique_ptr<TKoIOHandler> handler = MakeDefaultHandler();
    EXPECT_NE(dynamic_cast<TKoIOHandlerStack*>(handler.get()), nullptr);
}

}  // namespace
}  // namespace ko
