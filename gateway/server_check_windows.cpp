// The handshake of this module is Schannel's, over a socket of its own, with the system's
// default protocol versions: it only has to prove the server's key, as no data crosses it.
// Schannel is told to leave the certificate to this module (manual validation), which checks
// it exactly as it checks WinHTTP's.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "gateway/server_check_windows.h"

#define SECURITY_WIN32
#include <schannel.h>
#include <security.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "gateway/builtin_roots.h"
#include "gateway/certificate_host.h"
#include "gateway/https_client.h"
#include "gateway/x509_certificate.h"
#include "platform/windows/wide_text.h"

namespace kelo::gateway {
namespace {

using platform::windows::widen;

using Clock = std::chrono::steady_clock;

std::optional<CertificateFacts> facts_of(PCCERT_CONTEXT certificate) {
    // The view borrows the encoded bytes of `certificate`, which must stay alive during the call.
    return read_certificate(std::string_view(reinterpret_cast<const char*>(certificate->pbCertEncoded),
                                             certificate->cbCertEncoded));
}

bool chain_ends_in_an_anchor(PCCERT_CONTEXT server, const TrustedRoots& roots) {
    // The collection joins the anchors and the server's certificates for the chain builder without
    // changing either store, so the shared `roots.store` stays as it was.
    HCERTSTORE candidates = CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr);
    if (candidates == nullptr) {
        return false;
    }
    bool complete = CertAddStoreToCollection(candidates, roots.store, 0, 0);
    // These are the certificates that came with the server's own, where intermediates are found.
    // Should either store fail to join, `complete` turns false and the chain is refused unbuilt.
    if (server->hCertStore != nullptr) {
        complete = complete && CertAddStoreToCollection(candidates, server->hCertStore, 0, 1);
    }
    LPSTR server_use[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
    CERT_CHAIN_PARA parameters{};
    parameters.cbSize = sizeof parameters;
    // The chain must be valid for server authentication; one issued only for another use gets a
    // fault bit and is refused below.
    parameters.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    parameters.RequestedUsage.Usage.cUsageIdentifier = 1;
    parameters.RequestedUsage.Usage.rgpszUsageIdentifier = server_use;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    bool good = false;
    // The system's engine, as an engine of the anchors alone cannot be made everywhere (Wine
    // refuses one); it reports a root it does not trust itself, which is then compared with
    // the anchors. Every other fault refuses the chain.
    if (complete &&
        CertGetCertificateChain(nullptr, server, nullptr, candidates, &parameters,
                                CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL | CERT_CHAIN_DISABLE_AIA, nullptr, &chain) &&
        chain != nullptr) {
        // Only the untrusted-root bit is cleared. An expired certificate under a private root
        // gives 0x21 (0x20 untrusted root, 0x01 time), which leaves 0x01 and refuses; a chain with
        // no root found carries a bit of its own and refuses too.
        const DWORD faults = chain->TrustStatus.dwErrorStatus & ~static_cast<DWORD>(CERT_TRUST_IS_UNTRUSTED_ROOT);
        if (faults == CERT_TRUST_NO_ERROR && chain->cChain > 0) {
            // The last element of the last simple chain is the top of the path. It is compared
            // with the anchors even when the system trusts it, so the system's trust alone never
            // makes `good` true.
            const CERT_SIMPLE_CHAIN* path = chain->rgpChain[chain->cChain - 1];
            if (path->cElement > 0) {
                const auto top = facts_of(path->rgpElement[path->cElement - 1]->pCertContext);
                good = top && roots.anchors.contains(*top);
            }
        }
        CertFreeCertificateChain(chain);
    }
    // Closes the collection only; the anchors' store stays open for later checks.
    CertCloseStore(candidates, 0);
    return good;
}

bool winsock_ready() {
    // The static runs WSAStartup once, even when several threads arrive together, and a failure is
    // remembered for the whole process.
    static const bool ready = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ready;
}

// Sole owner of one socket handle. Copying is disabled because two owners would close the same
// handle twice.
class Socket {
public:
    Socket() = default;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() { reset(); }

    SOCKET get() const { return socket_; }
    // Closes the socket held before taking the new one, which is how connect_to drops a failed
    // attempt when it moves to the next address.
    void reset(SOCKET socket = INVALID_SOCKET) {
        if (socket_ != INVALID_SOCKET) {
            closesocket(socket_);
        }
        socket_ = socket;
    }

private:
    SOCKET socket_ = INVALID_SOCKET;
};

// Waits until the socket can be read (or written), or the deadline passes; false on the
// deadline and on a socket error.
bool wait_until_ready(SOCKET socket, bool for_writing, Clock::time_point deadline) {
    for (;;) {
        // Worked out anew each round, so repeated waits cannot stretch the deadline. Less than a
        // whole millisecond rounds down to 0 and counts as passed.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return false;
        }
        fd_set ready;
        fd_set failed;
        FD_ZERO(&ready);
        FD_ZERO(&failed);
        FD_SET(socket, &ready);
        // Winsock reports a failed non-blocking connect in the exception set, not as writable;
        // without this set a refused connection would be waited on until the deadline.
        FD_SET(socket, &failed);
        // Split into seconds and microseconds: 2500 ms gives 2 and 500000.
        timeval limit{static_cast<long>(left / 1000), static_cast<long>((left % 1000) * 1000)};
        // Winsock ignores the first argument. A count of 0 is a timeout, and the next round then
        // finds the deadline passed.
        const int count = select(0, for_writing ? nullptr : &ready, for_writing ? &ready : nullptr, &failed, &limit);
        if (count < 0 || FD_ISSET(socket, &failed)) {
            return false;
        }
        if (count > 0) {
            return true;
        }
    }
}

// A non-blocking TCP connection to one of the host's addresses.
bool connect_to(const std::string& host, std::uint16_t port, Clock::time_point deadline, Socket& connection) {
    const auto wide_host = widen(host);
    const std::wstring wide_port = std::to_wstring(port);
    if (!winsock_ready() || !wide_host) {
        return false;
    }
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    ADDRINFOW* found = nullptr;
    if (GetAddrInfoW(wide_host->c_str(), wide_port.c_str(), &hints, &found) != 0) {
        return false;
    }
    // Frees the address list on each return below; `found` stays usable for the loop because the
    // owner outlives it.
    const std::unique_ptr<ADDRINFOW, decltype(&FreeAddrInfoW)> addresses(found, &FreeAddrInfoW);
    // Addresses are tried one after another in the resolver's order, all under the same deadline,
    // so a slow first address leaves less time for the rest.
    for (const ADDRINFOW* address = found; address != nullptr; address = address->ai_next) {
        connection.reset(socket(address->ai_family, address->ai_socktype, address->ai_protocol));
        u_long non_blocking = 1;
        // Non-blocking mode has to be set before connect, which would otherwise block past the
        // deadline.
        if (connection.get() == INVALID_SOCKET || ioctlsocket(connection.get(), FIONBIO, &non_blocking) != 0) {
            continue;
        }
        if (connect(connection.get(), address->ai_addr, static_cast<int>(address->ai_addrlen)) == 0) {
            return true;
        }
        // WSAEWOULDBLOCK means the connection is under way; any other error gives this address up.
        if (WSAGetLastError() != WSAEWOULDBLOCK || !wait_until_ready(connection.get(), true, deadline)) {
            continue;
        }
        // A finished wait does not yet say how the attempt ended; the socket's pending error does,
        // with 0 for connected.
        int error = 0;
        int size = sizeof error;
        if (getsockopt(connection.get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) == 0 &&
            error == 0) {
            return true;
        }
    }
    // Closes the last failed attempt, so the caller is left with no socket when this returns
    // false.
    connection.reset();
    return false;
}

bool send_all(SOCKET socket, const char* data, std::size_t size, Clock::time_point deadline) {
    while (size > 0) {
        // send may take fewer bytes than offered, so the loop advances by what it took. The cap of
        // 1 MiB a call keeps the size within an int.
        const int sent = send(socket, data, static_cast<int>(std::min<std::size_t>(size, 1 << 20)), 0);
        if (sent > 0) {
            data += sent;
            size -= static_cast<std::size_t>(sent);
        } else if (WSAGetLastError() != WSAEWOULDBLOCK || !wait_until_ready(socket, true, deadline)) {
            return false;
        }
    }
    return true;
}

// Appends what arrives next; false at the end of the stream, on an error or at the deadline.
bool receive_more(SOCKET socket, std::string& buffer, Clock::time_point deadline) {
    char chunk[16384];
    for (;;) {
        // Reads before waiting, so data already there costs no select. One successful read is
        // enough: the bytes may be part of a TLS record or several, and the handshake loop sorts
        // that out.
        const int got = recv(socket, chunk, sizeof chunk, 0);
        if (got > 0) {
            buffer.append(chunk, static_cast<std::size_t>(got));
            return true;
        }
        // A result of 0 is the peer's orderly close and is tested first, since WSAGetLastError
        // says nothing about it.
        if (got == 0 || WSAGetLastError() != WSAEWOULDBLOCK || !wait_until_ready(socket, false, deadline)) {
            return false;
        }
    }
}

struct CredentialsHandle {
    CredHandle handle{};
    // Set by the owner only after Schannel has filled the handle; until then the destructor must
    // not free it.
    bool held = false;
    ~CredentialsHandle() {
        if (held) {
            FreeCredentialsHandle(&handle);
        }
    }
};

struct ContextHandle {
    CtxtHandle handle{};
    bool held = false;
    ~ContextHandle() {
        if (held) {
            DeleteSecurityContext(&handle);
        }
    }
};

// Sends the token Schannel produced, if any, and frees it.
bool send_token(SOCKET socket, SecBuffer& token, Clock::time_point deadline) {
    bool sent = true;
    // The buffer was allocated by Schannel (ISC_REQ_ALLOCATE_MEMORY), so it goes back through
    // FreeContextBuffer, whether or not sending worked. Clearing the pointer prevents a second
    // free.
    if (token.pvBuffer != nullptr) {
        sent = token.cbBuffer == 0 || send_all(socket, static_cast<const char*>(token.pvBuffer), token.cbBuffer, deadline);
        FreeContextBuffer(token.pvBuffer);
        token.pvBuffer = nullptr;
    }
    return sent;
}

// The client side of a TLS handshake over `socket`, until Schannel has the session keys.
bool complete_handshake(SOCKET socket, const std::wstring& target, CredentialsHandle& credentials,
                        ContextHandle& context, Clock::time_point deadline) {
    // With ISC_REQ_ALLOCATE_MEMORY the output buffers start as null and Schannel fills them in.
    // The same flags go into every call of the handshake.
    constexpr DWORD wanted = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                             ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_MANUAL_CRED_VALIDATION;
    DWORD granted = 0;
    TimeStamp expiry{};
    auto* name = const_cast<SEC_WCHAR*>(target.c_str());

    SecBuffer first{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc first_out{SECBUFFER_VERSION, 1, &first};
    // With no context and no input this creates the context and the client's opening message. Only
    // SEC_I_CONTINUE_NEEDED is a normal outcome, as a reply from the server must follow.
    SECURITY_STATUS status = InitializeSecurityContextW(&credentials.handle, nullptr, name, wanted, 0, 0, nullptr, 0,
                                                        &context.handle, &first_out, &granted, &expiry);
    if (status != SEC_I_CONTINUE_NEEDED) {
        if (first.pvBuffer != nullptr) {
            FreeContextBuffer(first.pvBuffer);
        }
        return false;
    }
    // Set before sending, so that the context is deleted even when the send fails.
    context.held = true;
    if (!send_token(socket, first, deadline)) {
        return false;
    }

    std::string incoming;
    // Whether the next round needs new bytes from the socket. It is false when `incoming` still
    // holds bytes that Schannel has not used.
    bool read_first = true;
    while (status == SEC_I_CONTINUE_NEEDED || status == SEC_E_INCOMPLETE_MESSAGE ||
           status == SEC_I_INCOMPLETE_CREDENTIALS) {
        if ((read_first || status == SEC_E_INCOMPLETE_MESSAGE) && !receive_more(socket, incoming, deadline)) {
            return false;
        }
        // Built anew each round, because Schannel rewrites the buffer types and `incoming` may
        // have moved. The empty second buffer is where Schannel reports how many bytes it left
        // over.
        SecBuffer in[2] = {{static_cast<unsigned long>(incoming.size()), SECBUFFER_TOKEN, incoming.data()},
                           {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc in_description{SECBUFFER_VERSION, 2, in};
        SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
        SecBufferDesc out_description{SECBUFFER_VERSION, 1, &out};
        status = InitializeSecurityContextW(&credentials.handle, &context.handle, name, wanted, 0, 0, &in_description,
                                            0, nullptr, &out_description, &granted, &expiry);
        // `incoming` is kept whole: the next round appends to it and offers everything again from
        // the start.
        if (status == SEC_E_INCOMPLETE_MESSAGE) {
            if (out.pvBuffer != nullptr) {
                FreeContextBuffer(out.pvBuffer);
            }
            continue;
        }
        // send_token comes first in the test so that the token is freed on a failing status too.
        if (!send_token(socket, out, deadline) || FAILED(status)) {
            return false;
        }
        // Without a client certificate of its own (none is configured) Schannel goes on
        // with the bytes it already has.
        read_first = status != SEC_I_INCOMPLETE_CREDENTIALS;
        // Leaves before the clean-up below, since the same input has to be offered again.
        if (status == SEC_I_INCOMPLETE_CREDENTIALS) {
            continue;
        }
        // Leftover bytes sit at the end: of 1500 bytes with 200 extra, the first 1300 are erased
        // and the rest is offered without reading. The size test keeps the subtraction from
        // wrapping.
        if (in[1].BufferType == SECBUFFER_EXTRA && in[1].cbBuffer <= incoming.size()) {
            incoming.erase(0, incoming.size() - in[1].cbBuffer);
            read_first = incoming.empty();
        } else {
            incoming.clear();
            read_first = true;
        }
    }
    // The loop also ends on statuses it does not handle, so only SEC_E_OK counts as a finished
    // handshake.
    return status == SEC_E_OK;
}

}  // namespace

std::expected<const TrustedRoots*, std::string> shared_trusted_roots(std::string_view extra_ca_pem) {
    static std::mutex mutex;
    static auto* cache = new std::map<std::string, const TrustedRoots*, std::less<>>;
    // Held while the roots are built as well, so two threads with the same text cannot both build
    // them. Failures are not cached, and a later call tries again.
    std::lock_guard<std::mutex> hold(mutex);
    if (const auto found = cache->find(extra_ca_pem); found != cache->end()) {
        return found->second;
    }
    auto anchors = TrustAnchors::from_pem(builtin_root_certificates(), extra_ca_pem);
    if (!anchors) {
        return std::unexpected(anchors.error());
    }
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr);
    if (store == nullptr) {
        return std::unexpected(std::string(client_setup_failed_message));
    }
    for (const std::string& der : anchors->certificates()) {
        // With CERT_STORE_ADD_USE_EXISTING a certificate already in the store counts as added, so
        // an extra CA that repeats a built-in root does no harm.
        if (!CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                              static_cast<DWORD>(der.size()), CERT_STORE_ADD_USE_EXISTING, nullptr)) {
            CertCloseStore(store, 0);
            return std::unexpected(std::string(client_setup_failed_message));
        }
    }
    // Moves the anchors out, so it has to come after the loop that reads them. From here the
    // cached object owns the store.
    const auto* roots = new TrustedRoots{std::move(*anchors), store};
    cache->emplace(std::string(extra_ca_pem), roots);
    return roots;
}

bool certificate_acceptable(PCCERT_CONTEXT certificate, const std::string& host, const TrustedRoots& roots) {
    const auto facts = facts_of(certificate);
    // The tests run from cheap to costly and stop at the first failure: an unreadable certificate
    // or a wrong name never reaches the chain builder.
    return facts && certificate_names_host(*facts, host) && chain_ends_in_an_anchor(certificate, roots);
}

bool handshake_proves_server(const std::string& host, std::uint16_t port, const TrustedRoots& roots,
                             Clock::time_point deadline) {
    const auto target = widen(host);
    // Declared before the credentials and the context, so it is destroyed after them: the socket
    // closes last on every return.
    Socket connection;
    if (!target || !connect_to(host, port, deadline, connection)) {
        return false;
    }
    SCHANNEL_CRED settings{};
    settings.dwVersion = SCHANNEL_CRED_VERSION;
    // SCH_CRED_NO_DEFAULT_CREDS keeps Schannel from picking a client certificate of the user's by
    // itself. Manual validation means a finished handshake says nothing yet about the certificate,
    // which is judged below.
    settings.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
    CredentialsHandle credentials;
    TimeStamp expiry{};
    if (AcquireCredentialsHandleW(nullptr, const_cast<SEC_WCHAR*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND, nullptr,
                                  &settings, nullptr, nullptr, &credentials.handle, &expiry) != SEC_E_OK) {
        return false;
    }
    credentials.held = true;
    // Declared after the credentials so that it is deleted before the credentials it was made with
    // are freed.
    ContextHandle context;
    if (!complete_handshake(connection.get(), *target, credentials, context, deadline)) {
        return false;
    }
    PCCERT_CONTEXT server = nullptr;
    // Gives this function a reference of its own, to be freed below. The context's store carries
    // the other certificates the server sent, which chain_ends_in_an_anchor needs.
    if (QueryContextAttributesW(&context.handle, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &server) != SEC_E_OK ||
        server == nullptr) {
        return false;
    }
    // Kept in a variable because the certificate has to live through the check and be freed before
    // the return.
    const bool acceptable = certificate_acceptable(server, host, roots);
    CertFreeCertificateContext(server);
    return acceptable;
}

}  // namespace kelo::gateway
