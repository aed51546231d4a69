/*
 * Runs one TCP connection, with or without TLS, on a serial queue's io_context. The Connection
 * handle posts start, send, receive and cancel onto the queue, where a shared Private object
 * resolves the host, tries each address in turn under a connect timer, shakes hands, and then
 * serves queued writes and reads. Private moves through the phases created, connecting, ready,
 * closing, failed and closed, and each asynchronous handler checks the phase before acting, so
 * results that arrive after a failure or a cancel are dropped. Only the outgoing queue and the
 * direct-write socket are touched from other threads, under sendMutex.
 */
#include "platform/net/connection.h"

#include <sys/socket.h>

#include "platform/dispatch/queue_core.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/openssl_start.h"

#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/ssl.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <mutex>

#ifndef TCP_FASTOPEN_CONNECT
// Named here for headers that lack this Linux option; a kernel that does not know it makes
// setsockopt fail, and setSocketOptions ignores that failure.
#define TCP_FASTOPEN_CONNECT 30
#endif

namespace ondaline::platform {

namespace {

using asio::ip::tcp;
using Bytes = std::vector<std::uint8_t>;

// How long cancel() may take to send what is queued and close TLS.
constexpr auto closeBound = std::chrono::seconds(2);

bool isIPAddress(const std::string& host)
{
    in_addr v4{};
    in6_addr v6{};
    return inet_pton(AF_INET, host.c_str(), &v4) == 1 || inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

}  // namespace

// Owned by the handle and by every pending handler through shared_from_this, so it outlives the
// handle until the queue's last callback for it has run.
struct Connection::Private : std::enable_shared_from_this<Connection::Private> {
    Private(std::string h, std::uint16_t p, ConnectionOptions o) : host(std::move(h)), port(p), options(o) {}
    // An accepted socket arrives with its peer's address and stays a bare descriptor until begin
    // adopts it; TLS is always off here, as only a client TLS context is ever built.
    Private(AcceptedSocket s, ConnectionOptions o)
        : host(std::move(s.peerHost)), port(s.peerPort), options(o), acceptedFd(s.fd)
    {
        options.useTLS = false;
    }
    ~Private()
    {
        // adoptAccepted sets acceptedFd to -1 when it takes the descriptor, so this closes it only
        // when begin never got that far.
        if (acceptedFd >= 0) ::close(acceptedFd);  // never taken over
    }

    const std::string host;
    const std::uint16_t port;
    ConnectionOptions options;  // fixed once constructed
    int acceptedFd = -1;        // an accepted socket not yet taken over
    StateHandler stateHandler;  // set before start

    // Weak: pending handlers inside the queue's io_context hold this object,
    // so a strong reference back would keep both alive for ever. The handle
    // (Connection) keeps the queue alive for as long as it keeps us.
    std::weak_ptr<QueueCore> queue;
    // Set in start before begin is posted; every timer, resolver and socket is built on it.
    asio::io_context* io = nullptr;

    // --- everything below is touched on the queue's thread only, except
    // `outgoing`, which send() fills from any thread under sendMutex ---

    enum class Phase { created, connecting, ready, closing, failed, closed };
    Phase phase = Phase::created;
    // The reason handed to queued sends and waiting receives once the phase is failed.
    std::string failure;

    // Built on the queue's thread as needed; which of tls and plain exists tells the rest of the
    // code whether the connection uses TLS.
    std::optional<tcp::resolver> resolver;
    std::optional<asio::ssl::context> sslContext;
    std::optional<asio::ssl::stream<tcp::socket>> tls;
    std::optional<tcp::socket> plain;
    std::optional<asio::steady_timer> connectTimer;
    std::optional<asio::steady_timer> closeTimer;

    struct Outgoing {
        Bytes bytes;
        SendCompletion completion;
    };
    std::mutex sendMutex;
    std::deque<Outgoing> outgoing;
    // Moved out of `outgoing` before its write starts, so the buffer handed to asio stays alive
    // and in place until the write's handler runs.
    Outgoing current;  // being written
    // At most one write is in flight; the write's handler starts the next through pumpWrites.
    bool writing = false;
    // The socket send() may write on the caller's thread: set while it is
    // ready and nothing is queued or being written; -1 otherwise. Under
    // sendMutex.
    int directFd = -1;

    // A request is served once the inbox holds at least max(minimum, 1) bytes, or with whatever is
    // left once the stream has ended or failed, and never with more than `maximum` bytes.
    struct Receive {
        std::size_t minimum, maximum;
        ReceiveCompletion completion;
    };
    std::deque<Receive> receives;
    // Bytes read but not yet handed to a receive; bytes beyond one request's maximum stay here for
    // the next request.
    Bytes inbox;
    Bytes readBuffer;
    bool reading = false;
    // Both stay set once set; bytes already in the inbox are still delivered before the end or the
    // error is reported.
    bool endOfStream = false;
    std::optional<std::string> readError;

    // --- set-up ---

    void post(std::function<void()> task)
    {
        // Once the queue is gone or stopped the task is not run, so the completions it would have
        // called are never called.
        if (const auto q = queue.lock(); q && !q->isStopped()) asio::post(q->io, std::move(task));
    }

    void emit(const ConnectionState& state)
    {
        if (stateHandler) stateHandler(state);
    }

    // Valid only after makeSocket or adoptAccepted has built one of the two.
    tcp::socket& socket() { return tls ? tls->next_layer() : *plain; }

    void begin()
    {
        // Runs once, from the task start posts; a cancel that came first has already moved the
        // phase, so this returns.
        if (phase != Phase::created) return;
        phase = Phase::connecting;
        emit(ConnectionState::preparing());
        if (phase != Phase::connecting) return;  // cancelled from the handler
        if (acceptedFd >= 0) return adoptAccepted();

        // Covers resolving and every address tried; connected() cancels it before any TLS
        // handshake, so the handshake runs without this bound. fail ignores it once the phase has
        // moved on.
        connectTimer.emplace(*io, options.connectTimeout);
        connectTimer->async_wait([self = shared_from_this()](const asio::error_code& ec) {
            if (!ec) self->fail("connection timed out");
        });
        resolver.emplace(*io);
        auto onResolved = [self = shared_from_this()](const asio::error_code& ec, tcp::resolver::results_type results) {
            // A timeout or cancel while resolving has moved the phase on, and the late result is
            // dropped.
            if (self->phase != Phase::connecting) return;
            if (ec) return self->fail(ec.message());
            // Starts at the first address with no error yet; with no results connectTo fails at
            // once with "no address found for" and the host.
            self->connectTo(std::vector<tcp::endpoint>(results.begin(), results.end()), 0, {});
        };
        if (options.ipv4Only) {
            resolver->async_resolve(tcp::v4(), host, std::to_string(port), onResolved);
        } else {
            resolver->async_resolve(host, std::to_string(port), onResolved);
        }
    }

    void adoptAccepted()
    {
        plain.emplace(*io);
        asio::error_code ec;
        // std::exchange clears acceptedFd before the socket owns the descriptor, so the destructor
        // does not close it a second time.
        plain->assign(tcp::v4(), std::exchange(acceptedFd, -1), ec);
        if (ec) return fail(ec.message());
        setSocketOptions();
        // An accepted socket skips resolving, connecting and the connect timer and is ready at
        // once.
        becomeReady();
    }

    // Called for each address tried, so each try gets a fresh socket and TLS stream; the SSL
    // context is built once and reused across tries.
    void makeSocket()
    {
        if (options.useTLS) {
            if (!sslContext) {
                // The context may be OpenSSL's first use; should OpenSSL
                // not start, the context fails as it does on its own.
                (void)startOpenSSL();
                sslContext.emplace(asio::ssl::context::tls_client);
                sslContext->set_default_verify_paths();  // honours SSL_CERT_FILE and SSL_CERT_DIR
                // With verify_peer the handshake fails unless the certificate chain verifies
                // against the default trust store.
                sslContext->set_verify_mode(asio::ssl::verify_peer);
            }
            tls.emplace(*io, *sslContext);
        } else {
            plain.emplace(*io);
        }
    }

    void setSocketOptions()
    {
        // Each option that fails is ignored: the connection goes on without it.
        asio::error_code ignored;
        auto& s = socket();
        const int fd = s.native_handle();
        if (options.noDelay) s.set_option(tcp::no_delay(true), ignored);
        if (options.keepAlive) {
            s.set_option(asio::socket_base::keep_alive(true), ignored);
            const int interval = options.keepAliveIntervalSec, count = options.keepAliveCount;
            // The same value serves as the idle time before the first probe and as the gap between
            // probes: with 30 and a count of 3, a silent peer is dropped after about 30 + 3 × 30 =
            // 120 seconds.
            setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &interval, sizeof interval);
            setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
            setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
        }
        if (options.fastOpen && options.useTLS) {
            const int on = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_FASTOPEN_CONNECT, &on, sizeof on);  // plain connect where refused
        }
    }

    // Tries the endpoints in order from `index`, carrying the last error so that when all have
    // failed the message is the final address's own failure. With three addresses where the first
    // two refuse, tries 0 and 1 close their sockets and move on, and try 2 reaches connected().
    void connectTo(std::vector<tcp::endpoint> endpoints, std::size_t index, asio::error_code lastError)
    {
        if (index >= endpoints.size()) {
            return fail(lastError ? lastError.message() : "no address found for " + host);
        }
        makeSocket();
        asio::error_code ignored;
        // Opened with the endpoint's protocol so that IPv4 and IPv6 addresses each get a matching
        // socket; it must come before setSocketOptions, which needs a native handle.
        socket().open(endpoints[index].protocol(), ignored);
        setSocketOptions();
        // Copied before the lambda moves `endpoints`, because the order in which async_connect's
        // arguments are evaluated is unspecified.
        const auto endpoint = endpoints[index];
        socket().async_connect(endpoint, [self = shared_from_this(), endpoints = std::move(endpoints),
                                          index](const asio::error_code& ec) mutable {
            if (self->phase != Phase::connecting) return;
            if (ec) {
                asio::error_code closeError;
                // The failed socket is closed before the next try, whose makeSocket replaces it.
                self->socket().close(closeError);
                return self->connectTo(std::move(endpoints), index + 1, ec);
            }
            self->connected();
        });
    }

    void connected()
    {
        connectTimer->cancel();
        if (!tls) return becomeReady();
        SSL* ssl = tls->native_handle();
        // A host name is sent as SNI and checked against the certificate's names; an address
        // literal is checked against the certificate's IP entries instead, since SNI carries only
        // names.
        if (!isIPAddress(host)) {
            SSL_set_tlsext_host_name(ssl, host.c_str());
            SSL_set1_host(ssl, host.c_str());
        } else {
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
        }
        tls->async_handshake(asio::ssl::stream_base::client, [self = shared_from_this()](const asio::error_code& ec) {
            if (self->phase != Phase::connecting) return;
            if (ec) return self->fail(self->describeTLSFailure(ec));
            self->becomeReady();
        });
    }

    std::string describeTLSFailure(const asio::error_code& ec)
    {
        // A certificate that failed verification is reported with OpenSSL's reason; any other
        // handshake error is reported with asio's message.
        const long verify = SSL_get_verify_result(tls->native_handle());
        if (verify != X509_V_OK) {
            return std::string("TLS certificate not trusted: ") + X509_verify_cert_error_string(verify);
        }
        return "TLS handshake failed: " + ec.message();
    }

    void becomeReady()
    {
        // Sends queued and receives asked for while connecting are served from here.
        phase = Phase::ready;
        emit(ConnectionState::ready());
        pumpWrites();
        serveReceives();
    }

    void fail(const std::string& why)
    {
        // Acts only while connecting; a ready connection ends through cancel or through read
        // errors given to receives, not here. Sockets close first so that no handler acts on them,
        // then queued sends fail, waiting receives get the reason, and the handler hears last.
        if (phase != Phase::connecting) return;
        phase = Phase::failed;
        failure = why;
        closeSockets();
        failSends(why);
        serveReceives();
        emit(ConnectionState::failed(why));
    }

    void closeSockets()
    {
        // Cleared first, so that send() on another thread stops writing to a descriptor that is
        // about to be closed.
        stopDirectWrites();
        asio::error_code ignored;
        if (connectTimer) connectTimer->cancel();
        if (closeTimer) closeTimer->cancel();
        if (resolver) resolver->cancel();
        if (tls) tls->next_layer().close(ignored);
        if (plain) plain->close(ignored);
    }

    // --- sending ---

    void failSends(const std::string& why)
    {
        // Swapped out under the lock and completed outside it, so a completion that calls send()
        // again does not block on sendMutex.
        std::deque<Outgoing> failed;
        {
            std::lock_guard lock(sendMutex);
            failed.swap(outgoing);
        }
        for (auto& item : failed) {
            if (item.completion) item.completion(why);
        }
    }

    template <typename Handler>
    void asyncWrite(const Bytes& bytes, Handler&& handler)
    {
        // async_write completes only when every byte is written or an error occurs.
        if (tls) asio::async_write(*tls, asio::buffer(bytes), std::forward<Handler>(handler));
        else asio::async_write(*plain, asio::buffer(bytes), std::forward<Handler>(handler));
    }

    void stopDirectWrites()
    {
        std::lock_guard lock(sendMutex);
        directFd = -1;
    }

    void pumpWrites()
    {
        // Runs after each send is queued, after each write, on readiness and on cancel. Failed or
        // closed fails whatever is queued; while connecting the queue waits for becomeReady.
        if (phase == Phase::failed || phase == Phase::closed)
            return failSends(phase == Phase::failed ? failure : "cancelled");
        if ((phase != Phase::ready && phase != Phase::closing) || writing) return;
        {
            std::lock_guard lock(sendMutex);
            if (!outgoing.empty()) {
                current = std::move(outgoing.front());
                outgoing.pop_front();
                writing = true;
            }
            // Only a plain socket that is ready with nothing in flight is offered to send(): TLS
            // bytes must pass through the stream.
            const bool direct = options.writeOnCallersThread && plain && phase == Phase::ready && !writing;
            directFd = direct ? plain->native_handle() : -1;
        }
        if (!writing) {
            // With nothing left to write during closing, everything queued has gone, so the
            // connection shuts down.
            if (phase == Phase::closing) shutdown();
            return;
        }
        // `current` stays untouched until this write's handler has run.
        asyncWrite(current.bytes, [self = shared_from_this()](const asio::error_code& ec, std::size_t) {
            Outgoing done = std::move(self->current);
            // Cleared before the completion runs, so that the pumpWrites after it can start the
            // next write; a send() from inside the completion only queues and posts.
            self->writing = false;
            if (done.completion) done.completion(ec ? std::optional<std::string>(ec.message()) : std::nullopt);
            self->pumpWrites();
        });
    }

    // --- receiving ---

    void deliver(ReceiveResult result)
    {
        // The front request is always the one served, so receives complete in the order they were
        // asked.
        auto request = std::move(receives.front());
        receives.pop_front();
        request.completion(std::move(result));
    }

    void serveReceives()
    {
        // Example: minimum 4, maximum 10. An inbox of 2 bytes starts a read; 15 bytes deliver 10
        // and keep 5; after the stream ends with 2 bytes those 2 are delivered, and the next
        // request gets end of stream.
        while (!receives.empty()) {
            if (phase == Phase::closing || phase == Phase::closed) {
                // Closing or closed drops the waiting requests without calling their completions.
                receives.clear();
                return;
            }
            if (phase == Phase::failed) {
                deliver({{}, false, failure});
                continue;
            }
            // Still connecting: the requests wait for becomeReady.
            if (phase != Phase::ready) return;
            const auto& request = receives.front();
            const bool finished = endOfStream || readError.has_value();
            // A minimum of 0 counts as 1, so an empty result is never delivered while the stream
            // is still open.
            if (inbox.size() >= std::max<std::size_t>(request.minimum, 1) || (finished && !inbox.empty())) {
                const std::size_t n = std::min(inbox.size(), request.maximum);
                Bytes part(inbox.begin(), inbox.begin() + static_cast<std::ptrdiff_t>(n));
                inbox.erase(inbox.begin(), inbox.begin() + static_cast<std::ptrdiff_t>(n));
                deliver({std::move(part), false, std::nullopt});
            } else if (readError) {
                deliver({{}, false, readError});
            } else if (endOfStream) {
                deliver({{}, true, std::nullopt});
            } else {
                // Returns with a read started; its handler runs serveReceives again.
                return startRead();
            }
        }
    }

    template <typename Handler>
    void asyncReadSome(Handler&& handler)
    {
        if (tls) tls->async_read_some(asio::buffer(readBuffer), std::forward<Handler>(handler));
        else plain->async_read_some(asio::buffer(readBuffer), std::forward<Handler>(handler));
    }

    void startRead()
    {
        // One read in flight at a time; a later call waits for that read's handler.
        if (reading) return;
        reading = true;
        readBuffer.resize(65536);
        asyncReadSome([self = shared_from_this()](const asio::error_code& ec, std::size_t n) {
            self->reading = false;
            // A cancel or failure has moved the phase on, and the data is dropped.
            if (self->phase != Phase::ready) return;
            // Bytes read before an error still count, so they go to the inbox before the end or
            // the error is noted.
            self->inbox.insert(self->inbox.end(), self->readBuffer.begin(),
                               self->readBuffer.begin() + static_cast<std::ptrdiff_t>(n));
            // A TLS peer that closes without close_notify is treated as an ordinary end of stream.
            if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) {
                self->endOfStream = true;
            } else if (ec) {
                self->readError = ec.message();
            }
            self->serveReceives();
        });
    }

    // --- closing ---

    void cancel()
    {
        // Repeated cancels are ignored; before ready, including before begin, there is nothing to
        // flush, so the connection closes at once.
        if (phase == Phase::closing || phase == Phase::closed) return;
        if (phase != Phase::ready) return finishClose();
        phase = Phase::closing;
        stopDirectWrites();
        // Pending receives are dropped without their completions being called.
        receives.clear();
        // Bounds the flush and TLS close: if they take longer than closeBound, finishClose closes
        // the sockets anyway.
        closeTimer.emplace(*io, closeBound);
        closeTimer->async_wait([self = shared_from_this()](const asio::error_code& ec) {
            if (!ec) self->finishClose();
        });
        pumpWrites();  // sends what is queued, then shuts down
    }

    void shutdown()
    {
        // TLS sends close_notify and finishes when the peer answers or the shutdown fails; plain
        // TCP sends FIN and closes at once without waiting for the peer.
        if (tls) {
            tls->async_shutdown([self = shared_from_this()](const asio::error_code&) { self->finishClose(); });
        } else {
            asio::error_code ignored;
            plain->shutdown(tcp::socket::shutdown_send, ignored);
            finishClose();
        }
    }

    void finishClose()
    {
        // Reached from cancel, shutdown or the close timer; the phase check makes every call after
        // the first do nothing.
        if (phase == Phase::closed) return;
        phase = Phase::closed;
        closeSockets();
        failSends("cancelled");
        receives.clear();
        emit(ConnectionState::cancelled());
        stateHandler = nullptr;  // nothing follows; let go of what it holds
    }
};

Connection::Connection(std::string host, std::uint16_t port, ConnectionOptions options)
    : private_(std::make_shared<Private>(std::move(host), port, options))
{
}

Connection::Connection(AcceptedSocket socket, ConnectionOptions options)
    : private_(std::make_shared<Private>(std::move(socket), options))
{
}

// Posts the cancel, so the close runs on the queue's thread; the posted task holds Private until
// it has run.
Connection::~Connection() { cancel(); }

// Written without a lock, so it is called before start.
void Connection::setStateHandler(StateHandler handler) { private_->stateHandler = std::move(handler); }

void Connection::start(SerialQueue& queue)
{
    // The handle holds the queue's core strongly; Private holds it only weakly.
    queue_ = queue.core();
    private_->queue = queue_;
    private_->io = &queue_->io;
    private_->post([p = private_] { p->begin(); });
}

// Callable from any thread.
void Connection::send(std::vector<std::uint8_t> bytes, SendCompletion completion)
{
    {
        std::unique_lock lock(private_->sendMutex);
        if (private_->directFd >= 0) {
            // Nothing is queued or being written: the socket takes what it
            // can now, without blocking; the rest, or an error to report,
            // goes the usual way, behind nothing.
            const ssize_t written = ::send(private_->directFd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            // The whole buffer was taken, so the completion runs here on the caller's thread and
            // nothing is queued.
            if (written == static_cast<ssize_t>(bytes.size())) {
                lock.unlock();
                if (completion) completion(std::nullopt);
                return;
            }
            // For example, the socket takes 6000 of 10000 bytes and the other 4000 are queued. On
            // an error nothing is erased, and the queued write reports it. Clearing directFd makes
            // later sends queue behind this one, which keeps their order.
            if (written > 0) bytes.erase(bytes.begin(), bytes.begin() + written);
            private_->directFd = -1;
        }
        private_->outgoing.push_back({std::move(bytes), std::move(completion)});
    }
    private_->post([p = private_] { p->pumpWrites(); });
}

void Connection::receive(std::size_t minimum, std::size_t maximum, ReceiveCompletion completion)
{
    private_->post([p = private_, minimum, maximum, completion = std::move(completion)]() mutable {
        // A maximum of 0 is raised to 1, so each delivery carries at least one byte or reports an
        // end or an error.
        p->receives.push_back({minimum, std::max(maximum, std::size_t{1}), std::move(completion)});
        p->serveReceives();
    });
}

void Connection::cancel()
{
    private_->post([p = private_] { p->cancel(); });
}

const std::string& Connection::host() const { return private_->host; }

std::uint16_t Connection::port() const { return private_->port; }

}  // namespace ondaline::platform
