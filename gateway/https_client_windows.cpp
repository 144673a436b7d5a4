// The HTTPS client of the Windows build, over WinHTTP in asynchronous mode: the thread that
// calls exchange() drives each step and waits for WinHTTP's notification of its end, so that
// it keeps the connect and overall deadlines itself and can abandon a transfer at once. Each
// exchange has a connection of its own.
//
// Before WinHTTP is given a request, a handshake of server_check_windows.cpp makes sure of
// the server's certificate (its names and its chain's root), and the same check runs again
// on WinHTTP's own connection at the sending-request notification, where a refusal closes
// the request. A build with an extra CA lets WinHTTP accept a root the system does not know
// and an IP-address name (which some WinHTTP versions cannot read), since those two checks
// are made here; a build without one keeps all of WinHTTP's own checks as well.
#include "gateway/https_client.h"

#include "gateway/server_check_windows.h"

#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "gateway/https_url.h"
#include "platform/windows/wide_text.h"

namespace kelo::gateway {
namespace {

using platform::windows::widen;

using Clock = std::chrono::steady_clock;

bool server_certificate_is_acceptable(HINTERNET request, const std::string& host, const TrustedRoots& roots) {
    PCCERT_CONTEXT server = nullptr;
    DWORD size = sizeof server;
    if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &server, &size) || server == nullptr) {
        return false;
    }
    const bool acceptable = certificate_acceptable(server, host, roots);
    CertFreeCertificateContext(server);
    return acceptable;
}

// A header line as WinHTTP takes it. WinHTTP reads several headers out of one text, so a line
// holding a line break would add headers of its own; and what it makes of other than ASCII
// differs between versions. Such a line is not sent at all.
std::optional<std::wstring> header_line(std::string_view line) {
    if (std::any_of(line.begin(), line.end(), [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return byte == '\r' || byte == '\n' || byte == '\0' || byte >= 0x80;
        })) {
        return std::nullopt;
    }
    return std::wstring(line.begin(), line.end());
}

class InternetHandle {
public:
    explicit InternetHandle(HINTERNET handle = nullptr) : handle_(handle) {}
    InternetHandle(const InternetHandle&) = delete;
    InternetHandle& operator=(const InternetHandle&) = delete;
    ~InternetHandle() {
        if (handle_ != nullptr) {
            WinHttpCloseHandle(handle_);
        }
    }
    HINTERNET get() const { return handle_; }

private:
    HINTERNET handle_;
};

// One request's state, shared between the exchanging thread and WinHTTP's notifications.
// WinHTTP holds a reference from the moment the request carries it until the request's
// handle-closing notification, its last one, so a transfer the exchange has given up on
// stays valid for the notifications still to come.
struct Transfer {
    std::mutex mutex;
    std::condition_variable changed;
    HINTERNET request = nullptr;
    // Set once somebody closes the request; nobody else closes it then.
    bool close_taken = false;

    // What the notifications have said.
    bool handshake_done = false;
    bool certificate_refused = false;
    bool request_sent = false;
    bool headers_arrived = false;
    bool read_finished = false;
    DWORD read_count = 0;
    bool failed = false;
    bool closed = false;

    // Kept here for WinHTTP, which reads the body and writes the answer asynchronously.
    std::string body;
    std::vector<char> buffer = std::vector<char>(64 * 1024);
    std::string host;
    const TrustedRoots* roots = nullptr;
};

// Closes the request unless somebody already has. WinHTTP then ends any pending step with
// an error notification and finally sends the handle-closing one; it may stay blocked in a
// step for a while first (Wine ends a pending handshake or read only when it ends by itself),
// and nobody waits for that: the transfer stays valid for the notifications still to come.
void close_request(Transfer& transfer) {
    HINTERNET request = nullptr;
    {
        std::lock_guard<std::mutex> hold(transfer.mutex);
        if (transfer.close_taken) {
            return;
        }
        transfer.close_taken = true;
        request = transfer.request;
    }
    WinHttpCloseHandle(request);
}

void CALLBACK on_notification(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID,
                              DWORD information_length) {
    if (context == 0) {
        // The session's and the connection's notifications, and the request's before it
        // carries its transfer.
        return;
    }
    auto* holder = reinterpret_cast<std::shared_ptr<Transfer>*>(context);
    Transfer& transfer = **holder;
    if (status == WINHTTP_CALLBACK_STATUS_SENDING_REQUEST) {
        // The handshake is done and nothing of the request has left yet. A refusal closes the
        // request, which stops it where WinHTTP honours that; Wine sends it all the same, so
        // it is the handshake check made before the request that keeps a server failing the
        // check from receiving anything, and only one that shows that handshake a good
        // certificate and WinHTTP's connection a bad one could get here.
        const bool acceptable = server_certificate_is_acceptable(handle, transfer.host, *transfer.roots);
        {
            std::lock_guard<std::mutex> hold(transfer.mutex);
            transfer.handshake_done = true;
            transfer.certificate_refused = !acceptable;
        }
        transfer.changed.notify_all();
        if (!acceptable) {
            close_request(transfer);
        }
        return;
    }
    {
        std::lock_guard<std::mutex> hold(transfer.mutex);
        switch (status) {
        case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
            transfer.request_sent = true;
            break;
        case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
            transfer.headers_arrived = true;
            break;
        case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
            transfer.read_finished = true;
            transfer.read_count = information_length;
            break;
        case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
            transfer.failed = true;
            break;
        case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
            transfer.closed = true;
            break;
        default:
            return;
        }
    }
    transfer.changed.notify_all();
    if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
        delete holder;
    }
}

// The deadlines of one exchange: the handshake must be done within the connect timeout, the
// whole answer within the overall timeout, both counted from the start.
struct Deadlines {
    Clock::time_point connected;
    Clock::time_point finished;
};

enum class Step { done, failed, timed_out };

// Waits until `done` holds, a step fails or the certificate was refused, or a deadline passes.
template <typename Done>
Step wait_for(Transfer& transfer, const Deadlines& deadlines, Done done) {
    std::unique_lock<std::mutex> hold(transfer.mutex);
    for (;;) {
        if (transfer.failed || transfer.certificate_refused || transfer.closed) {
            return Step::failed;
        }
        if (done()) {
            return Step::done;
        }
        const Clock::time_point limit =
            transfer.handshake_done ? deadlines.finished : std::min(deadlines.connected, deadlines.finished);
        if (Clock::now() >= limit) {
            return Step::timed_out;
        }
        transfer.changed.wait_until(hold, limit);
    }
}

// The Content-Length the answer announced, if it announced one.
std::optional<std::uint64_t> announced_length(HINTERNET request) {
    wchar_t text[32];
    DWORD size = sizeof text;
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, text, &size,
                             WINHTTP_NO_HEADER_INDEX)) {
        return std::nullopt;
    }
    std::uint64_t length = 0;
    const std::size_t count = size / sizeof(wchar_t);
    if (count == 0) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (text[i] < L'0' || text[i] > L'9' || length > (UINT64_MAX - 9) / 10) {
            return std::nullopt;
        }
        length = length * 10 + static_cast<std::uint64_t>(text[i] - L'0');
    }
    return length;
}

bool set_number(HINTERNET handle, DWORD option, DWORD value) {
    return WinHttpSetOption(handle, option, &value, sizeof value);
}

}  // namespace

struct HttpsClient::Handle {
    HINTERNET session = nullptr;
    const TrustedRoots* roots = nullptr;
    // The build trusts a CA of its own, which the system does not know.
    bool extra_ca = false;
    ~Handle() {
        if (session != nullptr) {
            WinHttpCloseHandle(session);
        }
    }
};

HttpsClient::HttpsClient(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
HttpsClient::HttpsClient(HttpsClient&&) noexcept = default;
HttpsClient& HttpsClient::operator=(HttpsClient&&) noexcept = default;
HttpsClient::~HttpsClient() = default;

std::expected<HttpsClient, std::string> HttpsClient::create(const core::ServiceSettings& settings) {
    const auto failed = [] { return std::unexpected(std::string(client_setup_failed_message)); };
    auto roots = shared_trusted_roots(settings.extra_ca_pem);
    if (!roots) {
        return std::unexpected(roots.error());
    }
    auto handle = std::make_unique<Handle>();
    handle->roots = *roots;
    handle->extra_ca = !settings.extra_ca_pem.empty();
    // No agent name (the gateway sends its own User-Agent header where one is due) and no
    // proxy, whatever the system's or the environment's settings say.
    handle->session = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                                  WINHTTP_FLAG_ASYNC);
    if (handle->session == nullptr) {
        return failed();
    }
    // TLS 1.3 where the system has it, TLS 1.2 at least; a system that does not know the TLS
    // 1.3 flag refuses the pair, and then gets TLS 1.2 alone.
    if (!set_number(handle->session, WINHTTP_OPTION_SECURE_PROTOCOLS,
                    WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3) &&
        !set_number(handle->session, WINHTTP_OPTION_SECURE_PROTOCOLS, WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2)) {
        return failed();
    }
    if (!set_number(handle->session, WINHTTP_OPTION_REDIRECT_POLICY, WINHTTP_OPTION_REDIRECT_POLICY_NEVER) ||
        WinHttpSetStatusCallback(handle->session, &on_notification, WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS, 0) ==
            WINHTTP_INVALID_STATUS_CALLBACK) {
        return failed();
    }
    return HttpsClient(std::move(handle));
}

HttpResponse HttpsClient::exchange(const HttpRequest& request) {
    const Clock::time_point started = Clock::now();
    const Deadlines deadlines{started + connect_timeout, started + overall_timeout};

    const auto target = split_https_url(request.url);
    if (!target) {
        return HttpResponse{};
    }
    const auto host = widen(target->host);
    const auto method = widen(request.method);
    const auto object = widen(target->request_target);
    std::wstring headers;
    for (const std::string& line : request.headers) {
        const auto wide = header_line(line);
        if (!wide) {
            return HttpResponse{};
        }
        headers += *wide + L"\r\n";
    }
    if (!host || !method || !object) {
        return HttpResponse{};
    }
    if (!handshake_proves_server(target->host, target->port, *handle_->roots, deadlines.connected)) {
        return HttpResponse{};
    }

    const InternetHandle connection(WinHttpConnect(handle_->session, host->c_str(), target->port, 0));
    if (connection.get() == nullptr) {
        return HttpResponse{};
    }
    // Escaping is switched off: the target is sent exactly as split_https_url wrote it.
    HINTERNET opened = WinHttpOpenRequest(connection.get(), method->c_str(), object->c_str(), nullptr,
                                          WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                          WINHTTP_FLAG_SECURE | WINHTTP_FLAG_ESCAPE_DISABLE |
                                              WINHTTP_FLAG_ESCAPE_DISABLE_QUERY);
    if (opened == nullptr) {
        return HttpResponse{};
    }
    auto transfer = std::make_shared<Transfer>();
    transfer->request = opened;
    transfer->host = target->host;
    transfer->roots = handle_->roots;
    transfer->body = request.body.value_or(std::string());

    // Every other fault of the certificate (validity, usage, signatures) WinHTTP still refuses.
    const DWORD ignored =
        handle_->extra_ca ? SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_CN_INVALID : 0;
    // No cookie is kept or sent, no redirect followed, no authentication answered, no
    // Windows credentials offered and no client certificate shown; and the connection ends
    // with the exchange, so that no later exchange rides on it (Wine keeps connections for
    // reuse across sessions, not just within one).
    const DWORD disabled = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_AUTHENTICATION |
                           WINHTTP_DISABLE_KEEP_ALIVE;
    const auto timeout = [](std::chrono::milliseconds limit) { return static_cast<int>(limit.count()); };
    bool configured = set_number(opened, WINHTTP_OPTION_SECURITY_FLAGS, ignored) &&
                      set_number(opened, WINHTTP_OPTION_DISABLE_FEATURE, disabled) &&
                      set_number(opened, WINHTTP_OPTION_AUTOLOGON_POLICY, WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH) &&
                      WinHttpSetOption(opened, WINHTTP_OPTION_CLIENT_CERT_CONTEXT, WINHTTP_NO_CLIENT_CERT_CONTEXT, 0) &&
                      WinHttpSetTimeouts(opened, timeout(connect_timeout), timeout(connect_timeout),
                                         timeout(overall_timeout), timeout(overall_timeout)) &&
                      (headers.empty() || WinHttpAddRequestHeaders(opened, headers.c_str(), static_cast<DWORD>(-1),
                                                                   WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE));
    auto* holder = new std::shared_ptr<Transfer>(transfer);
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(holder);
    if (!configured || !WinHttpSetOption(opened, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)) {
        // No notification carries the transfer yet, so it is this thread's alone.
        delete holder;
        WinHttpCloseHandle(opened);
        return HttpResponse{};
    }

    // From here on the request is closed exactly once, here or by the refusing notification,
    // and WinHTTP's notifications end with the handle-closing one.
    HttpResponse response;
    const auto finish = [&transfer](HttpResponse result) {
        close_request(*transfer);
        return result;
    };
    void* body = transfer->body.empty() ? WINHTTP_NO_REQUEST_DATA : transfer->body.data();
    const auto body_size = static_cast<DWORD>(transfer->body.size());
    if (!WinHttpSendRequest(opened, WINHTTP_NO_ADDITIONAL_HEADERS, 0, body, body_size, body_size, context) ||
        wait_for(*transfer, deadlines, [&transfer] { return transfer->request_sent; }) != Step::done ||
        !WinHttpReceiveResponse(opened, nullptr) ||
        wait_for(*transfer, deadlines, [&transfer] { return transfer->headers_arrived; }) != Step::done) {
        return finish(response);
    }
    DWORD status = 0;
    DWORD status_size = sizeof status;
    if (!WinHttpQueryHeaders(opened, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                             &status, &status_size, WINHTTP_NO_HEADER_INDEX)) {
        return finish(response);
    }
    response.status = static_cast<long>(status);
    response.outcome = HttpResponse::Outcome::body_incomplete;
    std::string answer;
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(transfer->mutex);
            transfer->read_finished = false;
        }
        if (!WinHttpReadData(opened, transfer->buffer.data(), static_cast<DWORD>(transfer->buffer.size()), nullptr) ||
            wait_for(*transfer, deadlines, [&transfer] { return transfer->read_finished; }) != Step::done) {
            return finish(response);
        }
        std::lock_guard<std::mutex> hold(transfer->mutex);
        if (transfer->read_count == 0) {
            break;
        }
        answer.append(transfer->buffer.data(), transfer->read_count);
    }
    // A connection that ends before the announced length is an incomplete answer, although
    // WinHTTP may report it as the end of the body.
    if (const auto length = announced_length(opened); length && answer.size() < *length) {
        return finish(response);
    }
    response.outcome = HttpResponse::Outcome::complete;
    response.body = std::move(answer);
    return finish(response);
}

}  // namespace kelo::gateway
