// TLS against nginx's stream module with a certificate from the test CA.

#include "platform/net/connection.h"

#include "platform/dispatch/serial_queue.h"
#include "support/connection_probe.h"
#include "support/openssl_at_exit.h"
#include "support/peer_env.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace ondaline;
using platform::Connection;
using platform::ConnectionOptions;
using test::ConnectionProbe;
using Kind = ConnectionProbe::Kind;

namespace {

// Each test reaches a peer whose ports the rtmp entries of loadPeerEnv name; SetUp points
// SSL_CERT_FILE at the test CA and TearDown removes it, so no test leaves that trust setting
// behind.
class ConnectionTLS : public ::testing::Test {
protected:
    void SetUp() override
    {
        env_ = test::loadPeerEnv("rtmp");
        ASSERT_FALSE(env_.empty()) << "the rtmp peer is not running";
        setenv("SSL_CERT_FILE", env_["ONDALINE_TEST_CA"].c_str(), 1);
    }
    void TearDown() override { unsetenv("SSL_CERT_FILE"); }

    // Connects with TLS and returns the notices up to ready or failed.
    ConnectionProbe& connect(const std::string& host, const std::string& portKey)
    {
        ConnectionOptions options;
        options.useTLS = true;
        connection_ = std::make_shared<Connection>(host, static_cast<std::uint16_t>(std::stoi(env_[portKey])), options);
        connection_->setStateHandler(probe_.handler());
        connection_->start(queue_);
        // Nothing is awaited here: the caller chains waitFor on the returned probe to learn
        // whether the handshake reached ready or failed.
        return probe_;
    }

    std::map<std::string, std::string> env_;
    ConnectionProbe probe_;  // outlives the queue that reports to it
    platform::SerialQueue queue_{"com.example.tls"};
    // Members are destroyed in reverse order, so the connection goes first, then the queue, then
    // the probe; tests that never cancel leave the connection to this.
    std::shared_ptr<Connection> connection_;
};

using ConnectionTLSDeathTest = ConnectionTLS;

}  // namespace

TEST_F(ConnectionTLS, VerifiesTheChainAndTheNameOrAddress)
{
    ASSERT_TRUE(connect("localhost", "ONDALINE_RTMPS_PORT").waitFor(Kind::ready)) << probe_.lastError();
    connection_->cancel();
    ASSERT_TRUE(probe_.waitFor(Kind::cancelled));
}

TEST_F(ConnectionTLS, AcceptsTheAddressNamedInTheCertificate)
{
    ASSERT_TRUE(connect("127.0.0.1", "ONDALINE_RTMPS_PORT").waitFor(Kind::ready)) << probe_.lastError();
}

TEST_F(ConnectionTLS, RefusesACertificateForAnotherName)
{
    ASSERT_TRUE(connect("localhost", "ONDALINE_RTMPS_WRONG_NAME_PORT").waitFor(Kind::failed));
    EXPECT_EQ(probe_.lastError(), "TLS certificate not trusted: hostname mismatch");
}

TEST_F(ConnectionTLS, RefusesAChainTheSystemDoesNotTrust)
{
    // Cleared before connect, so the handshake sees only the default trust store, which lacks the
    // test CA.
    unsetenv("SSL_CERT_FILE");
    ASSERT_TRUE(connect("localhost", "ONDALINE_RTMPS_PORT").waitFor(Kind::failed));
    EXPECT_EQ(probe_.lastError(), "TLS certificate not trusted: unable to get local issuer certificate");
}

// A TLS connection may be the program's first use of OpenSSL.
TEST_F(ConnectionTLSDeathTest, ServesAThreadStillAtWorkAfterTheExitHandlers)
{
    // The threadsafe style re-runs the test binary for the child instead of forking this
    // multi-threaded process as it stands.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(test::exitWhileAThreadUsesOpenSSL([&] {
                    // Exit code 2 marks a connection that never got ready, so only a clean exit
                    // with 0 passes.
                    if (!connect("localhost", "ONDALINE_RTMPS_PORT").waitFor(Kind::ready)) std::_Exit(2);
                }),
                ::testing::ExitedWithCode(0), "");
}
