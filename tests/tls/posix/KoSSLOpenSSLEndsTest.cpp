// The ends of a TLS connection under the HTTP client, against a scripted python peer for what
// nginx cannot be made to do: close_notify or a bare close in the middle of a body, a reset, a
// handshake that stalls or trickles, and a server that speaks no TLS at all.
#include "ko/tls/KoSSLOpenSSL.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <string>

#include "ko/core/KoException.h"
#include "ko/http/KoHTTP.h"
#include "ko/platform/Streams.h"
#include "support/ScriptedTlsPeer.h"
#include "support/TestPki.h"
#include "support/TlsFetchOutcome.h"

namespace ko {
namespace {

using test::Fetch;
using test::ScriptedTlsPeer;
using test::SecondLine;
using test::TestPki;
using test::TOutcome;

class TlsEnds : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto why = ScriptedTlsPeer::WhyUnavailable(); !why.empty()) GTEST_SKIP() << why;
        Tls.SSLOptions()->SetRootCertFile(TestPki::Path("ca.pem"));
        Http.SetIOHandler(&Tls);
        Http.SetReadTimeout(10000);
    }

    // Fetches from APeer with a read time-out of one second, and checks that the fetch ended
    // at that time-out: not before it, and not after the 12 s a trickling peer takes.
    TOutcome FetchWithinTheReadTimeout(ScriptedTlsPeer& APeer) {
        using namespace std::chrono;
        constexpr milliseconds timeout{1000};
        // For waking up late on a loaded machine; far below the trickle's 12 s.
        constexpr milliseconds allowance{2000};
        Http.SetReadTimeout(static_cast<int>(timeout.count()));
        const steady_clock::time_point start = steady_clock::now();
        TOutcome outcome = Fetch(Http, APeer.Url("/x"));
        const milliseconds took = duration_cast<milliseconds>(steady_clock::now() - start);
        EXPECT_GE(took, timeout);
        EXPECT_LT(took, timeout + allowance);
        return outcome;
    }

    TKoSSLIOHandlerSocketOpenSSL Tls{nullptr};
    TKoHTTP Http{nullptr};
};

TEST_F(TlsEnds, AClosedNotifyEndsABodyThatEndsWithTheConnection) {
    ScriptedTlsPeer peer(ScriptedTlsPeer::CloseNotifyMidBody, 100000);
    TOutcome outcome = Fetch(Http, peer.Url("/x"));
    EXPECT_EQ(outcome.Failure, "") << outcome.Message;
    EXPECT_EQ(outcome.Body.size(), 100000u);
}

TEST_F(TlsEnds, ACloseWithoutCloseNotifyIsATruncationNotAnEnd) {
    ScriptedTlsPeer peer(ScriptedTlsPeer::BareCloseMidBody, 100000);
    // Twice: the failure of one connection leaves nothing behind that the next one trips on.
    for (int attempt = 0; attempt < 2; ++attempt) {
        TOutcome outcome = Fetch(Http, peer.Url("/x"));
        EXPECT_EQ(outcome.Failure, "EKoOSSLConnectionTruncated");
        EXPECT_EQ(outcome.Message,
                  "The connection ended without a TLS close_notify: the data may be truncated.");
    }
}

// Either end half-way through a "Content-Length" is a body cut short; a missing close_notify
// stays in the message.
TEST_F(TlsEnds, AnEndInsideACountedBodyIsABodyCutShort) {
    const std::string cutShort =
        "The connection closed 100000 bytes before the end of the body (100000 of 200000 bytes "
        "arrived).";
    const struct {
        ScriptedTlsPeer::Behaviour Behaviour;
        std::string Message;
    } cases[] = {
        {ScriptedTlsPeer::CloseNotifyInCountedBody, cutShort},
        {ScriptedTlsPeer::BareCloseInCountedBody,
         cutShort + " The connection ended without a TLS close_notify: the data may be truncated."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(ScriptedTlsPeer::BehaviourName(c.Behaviour));
        ScriptedTlsPeer peer(c.Behaviour, 100000);
        TMemoryStream body;
        try {
            Http.GetIntoStream(peer.Url("/x"), &body);
            ADD_FAILURE() << "the body passed for complete";
        } catch (const EKoHTTPBodyIncomplete& e) {
            EXPECT_EQ(e.Message(), c.Message);
            EXPECT_EQ(e.BytesReceived(), 100000);
            EXPECT_EQ(e.BytesExpected(), 200000);
        }
        EXPECT_EQ(body.Size(), 100000);
        EXPECT_FALSE(Http.IsConnected());
    }
}

TEST_F(TlsEnds, AResetInTheMiddleOfABodyReachesTheCaller) {
    ScriptedTlsPeer peer(ScriptedTlsPeer::ResetMidBody, 100000);
    TOutcome outcome = Fetch(Http, peer.Url("/x"));
    EXPECT_EQ(outcome.Failure, "EKoSocketError");
    EXPECT_EQ(outcome.Message.rfind("Socket Error # 10054", 0), 0u) << outcome.Message;
}

// Receives above 64 KiB go in pieces that follow one another while each comes back full, so the
// end may be met by any piece of a fill, behind the bytes of the ones before: it must read as it
// does with small receives, a missing close_notify never passing for the end.
TEST_F(TlsEnds, EachEndReadsAlikeWhateverTheReceiveSize) {
    const struct {
        ScriptedTlsPeer::Behaviour Behaviour;
        const char* Failure;
    } ends[] = {
        {ScriptedTlsPeer::CloseNotifyMidBody, ""},
        {ScriptedTlsPeer::BareCloseMidBody, "EKoOSSLConnectionTruncated"},
        {ScriptedTlsPeer::ResetMidBody, "EKoSocketError"},
    };
    constexpr std::size_t BodyBytes = 1000000;
    for (const int size : {4 * 1024, 256 * 1024}) {
        for (const auto& end : ends) {
            SCOPED_TRACE(std::string(ScriptedTlsPeer::BehaviourName(end.Behaviour)) +
                         ", receives of " + std::to_string(size));
            Tls.SetRecvBufferSize(size);
            ScriptedTlsPeer peer(end.Behaviour, BodyBytes);
            TOutcome outcome = Fetch(Http, peer.Url("/x"));
            EXPECT_EQ(outcome.Failure, end.Failure) << outcome.Message;
            if (*end.Failure == '\0') {
                EXPECT_EQ(outcome.Body.size(), BodyBytes);
            }
        }
    }
}

TEST_F(TlsEnds, APeerThatStopsInTheHandshakeTimesOut) {
    ScriptedTlsPeer peer(ScriptedTlsPeer::StallHandshake);
    Http.SetReadTimeout(300);
    TOutcome outcome = Fetch(Http, peer.Url("/x"));
    EXPECT_EQ(outcome.Failure, "EKoReadTimeout");
}

// The read time-out bounds the handshake as a whole, not each wait in it: the peer sends a piece
// every 0.3 s, each well inside the time-out, and would take 12 s to finish.
TEST_F(TlsEnds, AServerThatTricklesItsHandshakeTimesOutAtTheReadTimeout) {
    ScriptedTlsPeer peer(ScriptedTlsPeer::TrickleHandshake);
    const TOutcome outcome = FetchWithinTheReadTimeout(peer);
    EXPECT_EQ(outcome.Failure, "EKoReadTimeout") << outcome.Message;
    EXPECT_EQ(outcome.Message, "Read Timeout");
    // The time-out came in the handshake, not while waiting for the answer after it.
    EXPECT_EQ(peer.Events().find("trickled"), std::string::npos) << peer.Events();
}

// The same after the handshake: a record that comes a piece at a time, each well inside the
// time-out, ends the read at the time-out and not after the 12 s the record takes.
TEST_F(TlsEnds, AServerThatTricklesARecordTimesOutAtTheReadTimeout) {
    ScriptedTlsPeer peer(ScriptedTlsPeer::TrickleBody);
    const TOutcome outcome = FetchWithinTheReadTimeout(peer);
    EXPECT_EQ(outcome.Failure, "EKoReadTimeout") << outcome.Message;
    EXPECT_NE(peer.Events().find("request GET /x"), std::string::npos) << peer.Events();
}

TEST_F(TlsEnds, APlainHttpServerOnTheTlsPortFailsTheHandshakeWithTheLibrarysReason) {
    ScriptedTlsPeer peer(ScriptedTlsPeer::PlainHttp);
    TOutcome outcome = Fetch(Http, peer.Url("/x"));
    EXPECT_EQ(outcome.Failure, "EKoOSSLConnectError");
    EXPECT_EQ(outcome.VerifyResult, 0);
    EXPECT_FALSE(SecondLine(outcome.Message).empty()) << outcome.Message;
}

}  // namespace
}  // namespace ko
