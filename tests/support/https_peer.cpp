// The peer speaks HTTP/1.1 over OpenSSL's own socket BIOs, one thread per connection, with
// keep-alive as the real service has it, so that a test sees whether a client sends a second
// request over a connection it kept. Requests are read whole (GET bodies included) before the
// reply is chosen.
#include "tests/support/https_peer.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <thread>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

namespace kelo::test {
namespace {

// Runs a scripted HTTPS server inside the test process. `HttpsPeer::start` prepares the TLS
// context and the listening socket, then launches the accepting thread, which gives each
// connection it serves a number and a thread of its own. That thread cuts requests out of a byte
// buffer, records them, looks the reply up by path and plays out its delay, drop, stall or close.
// Test threads and connection threads meet in `Impl`, where one mutex covers the replies, the
// records and the stop flag. The threads hold plain pointers to `Impl`, so the destructor joins
// them before `Impl` is freed.
constexpr std::string_view base_path = "/api/v2";
constexpr std::size_t max_head_bytes = 64 * 1024;

// Folds ASCII letters only, so the result does not depend on the locale; other bytes pass through
// unchanged.
std::string lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// Strips the optional blanks around a header value. `std::from_chars` skips no leading blanks, so
// " 12" must become "12" before it is read as a length.
std::string trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return std::string(text);
}

// An unlisted status, 304 for one, still gets a word, so the status line keeps its three parts.
const char* reason_phrase(int status) {
    switch (status) {
        case 200: return "OK";
        case 204: return "No Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 404: return "Not Found";
        case 409: return "Conflict";
        case 500: return "Internal Server Error";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

// Informational answers, 204 and 304 end at the blank line. `send_reply` asks this for both the
// length header and the body, because stray body bytes would be taken for the start of the next
// answer on a kept connection.
bool status_has_body(int status) { return status >= 200 && status != 204 && status != 304; }

}  // namespace

PeerReply PeerReply::json(int status, const nlohmann::json& body) {
    PeerReply reply;
    reply.status = status;
    // A request path that is not UTF-8 may end up in a message; it must not end the peer.
    reply.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return reply;
}

PeerReply PeerReply::text(int status, std::string body, std::string content_type) {
    PeerReply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.content_type = std::move(content_type);
    return reply;
}

PeerReply PeerReply::html(int status) {
    return text(status, "<!DOCTYPE html><html><head><title>Gateway</title></head><body><h1>Error</h1></body></html>",
                "text/html; charset=utf-8");
}

PeerReply PeerReply::redirect(int status, const std::string& location, const nlohmann::json& body) {
    PeerReply reply = json(status, body);
    reply.headers.emplace_back("Location", location);
    return reply;
}

// The status stays 200. With "abc" and 10, the client reads a length of 10, gets three bytes and
// waits for seven more.
PeerReply PeerReply::stalled(std::string sent, std::size_t announced) {
    PeerReply reply;
    reply.body = std::move(sent);
    reply.content_length = announced;
    reply.stall = true;
    return reply;
}

// Returns the first match when a header is repeated. The comparison is exact and stored names are
// already in lower case, so an argument with capitals finds nothing.
std::optional<std::string> ReceivedRequest::header(const std::string& lower_case_name) const {
    for (const auto& [name, value] : headers) {
        if (name == lower_case_name) {
            return value;
        }
    }
    return std::nullopt;
}

// The nested braces become a JSON object only because every element is a pair that starts with a
// string; one element of another shape would turn the whole value into an array.
nlohmann::json simulation_health() {
    return {{"status", "UP"},         {"version", "2.0.0"},       {"environment", "SIMULATION"},
            {"realFunds", false},     {"liveTrading", false},     {"payoutLimit", "0.000000"}};
}

struct HttpsPeer::Impl {
    SSL_CTX* context = nullptr;
    BIO* acceptor = nullptr;
    int port = 0;
    std::thread accept_thread;

    // Guards `stopping`, `replies`, `received` and `connections`. It is mutable so that it can
    // also be locked through a const `Impl`.
    mutable std::mutex mutex;
    std::condition_variable stop_signal;
    bool stopping = false;
    std::map<std::string, PeerReply> replies;
    std::vector<ReceivedRequest> received;
    std::size_t connections = 0;

    // The flag lives on the heap, shared with the thread that sets it, so it stays valid when
    // `live` moves its elements.
    struct Connection {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    // Guards `live` alone. It is separate from `mutex` because finished threads are joined while
    // it is held, and a connection thread may need `mutex` to get to its end.
    std::mutex connections_mutex;
    std::vector<Connection> live;

    // Also runs when `start` fails halfway, hence the null checks. No thread may be running by
    // then.
    ~Impl() {
        if (acceptor != nullptr) {
            BIO_free_all(acceptor);
        }
        if (context != nullptr) {
            SSL_CTX_free(context);
        }
    }

    bool is_stopping() {
        std::lock_guard<std::mutex> hold(mutex);
        return stopping;
    }

    // Waits up to `limit`; true when the peer is stopping.
    bool wait_or_stop(std::chrono::milliseconds limit) {
        // The predicate is tested before sleeping and after every wake-up, so a stop raised
        // earlier returns at once and a spurious wake-up does not shorten a delay.
        std::unique_lock<std::mutex> hold(mutex);
        return stop_signal.wait_for(hold, limit, [&] { return stopping; });
    }

    // Waits for a connection to accept, looking at least once a second whether the peer is
    // stopping: the destructor wakes this thread with a connection of its own, and where that
    // connection cannot be made (no loopback network) the look still ends the wait.
    bool connection_waiting() {
        int listening = -1;
        BIO_get_fd(acceptor, &listening);
        while (!is_stopping()) {
            // The last argument is a point in time, not a duration. 0 means the time ran out;
            // ready (1) and error (-1) both leave the loop, and an error then surfaces in
            // `BIO_do_accept`.
            const int ready = BIO_socket_wait(listening, 1, std::time(nullptr) + 1);
            if (ready != 0) {
                return true;
            }
        }
        return false;
    }

    void accept_loop() {
        for (;;) {
            if (!connection_waiting()) {
                return;
            }
            if (BIO_do_accept(acceptor) <= 0) {
                if (is_stopping()) {
                    return;
                }
                ERR_clear_error();
                continue;
            }
            // The accepted connection hangs on the acceptor as its next BIO. Popping it hands
            // ownership to this loop and frees the acceptor for the next client.
            BIO* client = BIO_pop(acceptor);
            if (client == nullptr) {
                continue;
            }
            // This may be the destructor's own wake-up connection, so it is closed before it gets
            // a number or a thread.
            if (is_stopping()) {
                BIO_free_all(client);
                return;
            }
            std::size_t number;
            {
                std::lock_guard<std::mutex> hold(mutex);
                number = ++connections;
            }
            auto done = std::make_shared<std::atomic<bool>>(false);
            std::lock_guard<std::mutex> hold(connections_mutex);
            // Joins threads that have finished, so a long test does not pile them up. The flag is
            // the last thing a thread sets, so the join hardly waits.
            std::erase_if(live, [](Connection& connection) {
                if (connection.done->load()) {
                    connection.thread.join();
                    return true;
                }
                return false;
            });
            // `number` and `done` are captured by value because both locals are gone before the
            // thread ends.
            live.push_back(Connection{std::thread([this, client, number, done] {
                                          serve(client, number);
                                          done->store(true);
                                      }),
                                      done});
        }
    }

    void serve(BIO* client, std::size_t number) {
        SSL* ssl = SSL_new(context);
        if (ssl == nullptr) {
            BIO_free_all(client);
            return;
        }
        // From here `ssl` owns `client`, and `SSL_free` releases it; before this call the BIO has
        // to be freed by hand, as above.
        SSL_set_bio(ssl, client, client);
        int fd = -1;
        BIO_get_fd(client, &fd);
        // Answers go out at once instead of waiting for the client's delayed acknowledgements.
        BIO_set_tcp_ndelay(fd, 1);
        if (SSL_accept(ssl) == 1) {
            exchange_requests(ssl, fd, number);
        }
        SSL_free(ssl);
        ERR_clear_error();
    }

    // Reads more bytes into `buffer`; false at the end of the stream, on an error or when the
    // peer stops. Waits in steps of about a second so that a stop is noticed.
    bool read_more(SSL* ssl, int fd, std::string& buffer) {
        for (;;) {
            if (is_stopping()) {
                return false;
            }
            // Bytes OpenSSL has already decrypted no longer make the socket readable, so waiting
            // on the socket with some pending could last until the client sends again.
            if (SSL_pending(ssl) == 0) {
                const int ready = BIO_socket_wait(fd, 1, std::time(nullptr) + 1);
                if (ready == 0) {
                    continue;
                }
                if (ready < 0) {
                    return false;
                }
            }
            // A TLS record carries at most 16384 bytes of plain text, so one read can take a whole
            // record.
            char chunk[16384];
            const int count = SSL_read(ssl, chunk, sizeof chunk);
            if (count <= 0) {
                return false;
            }
            buffer.append(chunk, static_cast<std::size_t>(count));
            return true;
        }
    }

    static bool write_all(SSL* ssl, std::string_view bytes) {
        while (!bytes.empty()) {
            // The cap of 1048576 bytes keeps the cast to int in range. A text of 2621440 bytes
            // goes out as two full pieces and one of 524288. An empty text never reaches
            // `SSL_write`.
            const int count = SSL_write(ssl, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20)));
            if (count <= 0) {
                return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(count));
        }
        return true;
    }

    void exchange_requests(SSL* ssl, int fd, std::size_t number) {
        // Outlives the single request: bytes read past the end of one request are the beginning of
        // the next.
        std::string buffer;
        for (;;) {
            std::size_t head_end;
            while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
                // The limit applies only while the blank line is missing. At exactly 65536 bytes
                // one more read is allowed; above that the connection ends without an answer.
                if (buffer.size() > max_head_bytes || !read_more(ssl, fd, buffer)) {
                    return;
                }
            }
            ReceivedRequest request;
            request.connection = number;
            const std::string head = buffer.substr(0, head_end);
            std::size_t line_end = head.find("\r\n");
            const std::string request_line = head.substr(0, line_end);
            const std::size_t first_space = request_line.find(' ');
            // With no space at all, `npos + 1` wraps to 0 and this search fails too, so the check
            // below catches both cases.
            const std::size_t second_space = request_line.find(' ', first_space + 1);
            if (first_space == std::string::npos || second_space == std::string::npos) {
                return;
            }
            request.method = request_line.substr(0, first_space);
            std::string target = request_line.substr(first_space + 1, second_space - first_space - 1);
            // "/api/v2/users?x=1" is recorded and looked up as "/users?x=1". A target outside the
            // base path keeps its full text.
            request.path = target.starts_with(base_path) ? target.substr(base_path.size()) : target;

            std::size_t content_length = 0;
            bool client_closes = false;
            // For "GET /a HTTP/1.1" plus one header, `line_end` starts at 15 and the header at 17.
            // The last header has no line break left in `head`, so the search gives `npos`, the
            // line runs to the end and the loop stops. A head without headers skips the loop.
            while (line_end != std::string::npos) {
                const std::size_t start = line_end + 2;
                line_end = head.find("\r\n", start);
                const std::string line = head.substr(start, line_end == std::string::npos ? std::string::npos
                                                                                             : line_end - start);
                const std::size_t colon = line.find(':');
                if (colon == std::string::npos) {
                    continue;
                }
                std::string name = lower(line.substr(0, colon));
                std::string value = trim(std::string_view(line).substr(colon + 1));
                // The body is measured by this header alone; without it the length stays 0. A
                // value that does not start with a digit, or is too large, ends the connection
                // unanswered.
                if (name == "content-length") {
                    if (std::from_chars(value.data(), value.data() + value.size(), content_length).ec != std::errc()) {
                        return;
                    }
                } else if (name == "connection" && lower(value) == "close") {
                    client_closes = true;
                }
                request.headers.emplace_back(std::move(name), std::move(value));
            }
            const std::size_t body_start = head_end + 4;
            while (buffer.size() < body_start + content_length) {
                if (!read_more(ssl, fd, buffer)) {
                    return;
                }
            }
            request.body = buffer.substr(body_start, content_length);
            // Removes exactly one request, so a following one that is already buffered is parsed
            // without another read.
            buffer.erase(0, body_start + content_length);
            // Stamped once the whole body is in, not when the first byte came.
            request.arrival = std::chrono::steady_clock::now();

            PeerReply reply;
            {
                std::lock_guard<std::mutex> hold(mutex);
                // Recorded before the reply is acted on, so dropped, delayed and stalled requests
                // show up in `received()` too.
                received.push_back(request);
                if (auto found = replies.find(request.path); found != replies.end()) {
                    // A copy, so the lock can be let go before the reply is played out, and a
                    // later `on()` changes only requests that arrive after it.
                    reply = found->second;
                } else {
                    reply = PeerReply::json(404, {{"message", "no reply configured for " + request.path}});
                }
            }
            // Called on the connection's thread with no lock held, so the callback may itself call
            // `on()` or `received()` without a deadlock.
            if (reply.on_arrival) {
                reply.on_arrival();
            }
            if (reply.delay.count() > 0 && wait_or_stop(reply.delay)) {
                return;
            }
            if (reply.drop) {
                return;
            }
            if (!send_reply(ssl, reply)) {
                return;
            }
            // With 100 bytes announced and 40 sent, the client still expects 60. The connection
            // cannot be reused, as the next answer would be read as the missing part.
            const bool cut = reply.content_length && *reply.content_length > reply.body.size();
            // Tested before `cut`, because a stalled reply usually announces too much as well and
            // must stay open. The thread sleeps here until the destructor sets `stopping`.
            if (reply.stall) {
                std::unique_lock<std::mutex> hold(mutex);
                stop_signal.wait(hold, [&] { return stopping; });
                return;
            }
            if (cut || client_closes || reply.close_after) {
                return;
            }
        }
    }

    static bool send_reply(SSL* ssl, const PeerReply& reply) {
        std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason_phrase(reply.status) + "\r\n";
        if (!reply.content_type.empty()) {
            head += "Content-Type: " + reply.content_type + "\r\n";
        }
        for (const auto& [name, value] : reply.headers) {
            head += name + ": " + value + "\r\n";
        }
        if (status_has_body(reply.status)) {
            head += "Content-Length: " + std::to_string(reply.content_length.value_or(reply.body.size())) + "\r\n";
        }
        head += "\r\n";
        // One write for head and body: two small writes would wait for the client's delayed
        // acknowledgement in between.
        if (status_has_body(reply.status)) {
            head += reply.body;
        }
        return write_all(ssl, head);
    }
};

HttpsPeer::HttpsPeer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::expected<std::unique_ptr<HttpsPeer>, std::string> HttpsPeer::start(const PeerOptions& options) {
#ifdef SIGPIPE
    // A client that gives up while the peer writes must not end the test process.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    auto impl = std::make_unique<Impl>();
    impl->context = SSL_CTX_new(TLS_server_method());
    if (impl->context == nullptr) {
        return std::unexpected(std::string("the test peer's TLS context could not be made"));
    }
    {
        // The memory BIOs read straight from the strings in `options` without copying them. The
        // context takes its own references to the certificate and key, so all four locals may be
        // freed at the end of this block.
        std::unique_ptr<BIO, decltype(&BIO_free)> certificate_text(
            BIO_new_mem_buf(options.certificate_pem.data(), static_cast<int>(options.certificate_pem.size())),
            &BIO_free);
        std::unique_ptr<BIO, decltype(&BIO_free)> key_text(
            BIO_new_mem_buf(options.private_key_pem.data(), static_cast<int>(options.private_key_pem.size())),
            &BIO_free);
        std::unique_ptr<X509, decltype(&X509_free)> certificate(
            PEM_read_bio_X509(certificate_text.get(), nullptr, nullptr, nullptr), &X509_free);
        std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
            PEM_read_bio_PrivateKey(key_text.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
        if (!certificate || !key || SSL_CTX_use_certificate(impl->context, certificate.get()) != 1 ||
            SSL_CTX_use_PrivateKey(impl->context, key.get()) != 1) {
            return std::unexpected(std::string("the test peer's certificate or key is unusable"));
        }
    }
    const std::string address = "127.0.0.1:" + std::to_string(options.port);
    impl->acceptor = BIO_new_accept(address.c_str());
    if (impl->acceptor == nullptr) {
        return std::unexpected(std::string("the test peer's socket could not be made"));
    }
    // The address family and bind mode must be set before the first `BIO_do_accept`, which does
    // the binding.
    BIO_set_accept_ip_family(impl->acceptor, BIO_FAMILY_IPV4);
    BIO_set_bind_mode(impl->acceptor, BIO_BIND_REUSEADDR);
    // The first call binds and listens; later calls accept.
    if (BIO_do_accept(impl->acceptor) <= 0) {
        ERR_clear_error();
        return std::unexpected("port " + std::to_string(options.port) + " on 127.0.0.1 is not free");
    }
    // Asks the socket instead of trusting `options.port`: with 0 the system has picked the port,
    // and clients need the real one.
    const char* bound_port = BIO_get_accept_port(impl->acceptor);
    impl->port = bound_port != nullptr ? std::atoi(bound_port) : 0;
    if (impl->port <= 0) {
        return std::unexpected(std::string("the test peer's port is unknown"));
    }
    Impl* raw = impl.get();
    // Started last, after every failing return, because destroying an `Impl` whose thread is still
    // joinable would end the process. The `Impl` object stays put when its `unique_ptr` moves, so
    // `raw` remains valid.
    impl->accept_thread = std::thread([raw] { raw->accept_loop(); });
    return std::unique_ptr<HttpsPeer>(new HttpsPeer(std::move(impl)));
}

HttpsPeer::~HttpsPeer() {
    {
        // Setting the flag under the mutex keeps a thread that has just found it false from going
        // to sleep after the notification and missing it.
        std::lock_guard<std::mutex> hold(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->stop_signal.notify_all();
    // A connection of our own wakes the accepting thread, which then sees the stop.
    const std::string address = "127.0.0.1:" + std::to_string(impl_->port);
    if (BIO* wake = BIO_new_connect(address.c_str()); wake != nullptr) {
        BIO_do_connect(wake);
        impl_->accept_thread.join();
        BIO_free_all(wake);
    } else {
        impl_->accept_thread.join();
    }
    std::lock_guard<std::mutex> hold(impl_->connections_mutex);
    // The accepting thread has ended, so `live` can no longer grow. A connection idle between
    // requests sees the stop only after its current wait, so this can take about a second.
    for (auto& connection : impl_->live) {
        connection.thread.join();
    }
    ERR_clear_error();
}

int HttpsPeer::port() const { return impl_->port; }

std::string HttpsPeer::base_url() const {
    return "https://127.0.0.1:" + std::to_string(impl_->port) + std::string(base_path);
}

// Replaces an earlier reply for the same path. The match is on the exact text: "/a" does not
// answer "/a?x=1".
void HttpsPeer::on(const std::string& path, PeerReply reply) {
    std::lock_guard<std::mutex> hold(impl_->mutex);
    impl_->replies[path] = std::move(reply);
}

std::vector<ReceivedRequest> HttpsPeer::received() const {
    std::lock_guard<std::mutex> hold(impl_->mutex);
    return impl_->received;
}

std::vector<ReceivedRequest> HttpsPeer::received(const std::string& path) const {
    std::lock_guard<std::mutex> hold(impl_->mutex);
    std::vector<ReceivedRequest> matching;
    for (const ReceivedRequest& request : impl_->received) {
        if (request.path == path) {
            matching.push_back(request);
        }
    }
    return matching;
}

// Leaves the connection count and the configured replies alone, so connection numbers go on rising
// afterwards.
void HttpsPeer::clear_received() {
    std::lock_guard<std::mutex> hold(impl_->mutex);
    impl_->received.clear();
}

}  // namespace kelo::test
