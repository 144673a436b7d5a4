// cpp-httplib with OpenSSL in front of the service. The library's exceptions and parse
// failures stop here and become answers.
#include "simservice/https_server.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <variant>

#include "simservice/listen_socket.h"
#include "simservice/request_body.h"

namespace kelo::sim {

namespace {

constexpr std::string_view api_prefix = "/api/v2";
constexpr std::string_view control_prefix = "/__control/";
constexpr const char* json_type = "application/json; charset=utf-8";
constexpr const char* not_found = "接口不存在。";
constexpr const char* stall_over = "模拟停顿已结束。";
constexpr std::size_t largest_body = 1 << 20;
constexpr const char* body_too_large = "请求内容超过 1 MiB。";
constexpr const char* uri_too_long = "请求地址过长。";
constexpr const char* request_unreadable = "请求无法解析。";

// Trailing spaces up to `pad_to` bytes, which a JSON reader skips: the answer means the same
// and is only larger.
std::string padded(std::string text, std::size_t pad_to) {
    if (text.size() < pad_to) text.append(pad_to - text.size(), ' ');
    return text;
}

void send_json(httplib::Response& res, int status, const nlohmann::json& body, std::size_t pad_to = 0) {
    res.status = status;
    res.set_content(padded(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), pad_to), json_type);
}

ApiRequest to_api_request(const httplib::Request& req, std::string path) {
    ApiRequest request;
    request.method = req.method;
    request.path = std::move(path);
    for (const auto& [key, value] : req.params) request.query.emplace(key, value);
    const std::string authorization = req.get_header_value("Authorization");
    if (authorization.starts_with("Bearer ")) request.bearer = authorization.substr(7);
    return request;
}

// The answer a fault prescribes, sent as it stands.
void send_fault(httplib::Response& res, const Fault& fault, TestControls& controls) {
    const std::string payload =
        padded(fault.text ? *fault.text : fault.body ? fault.body->dump() : std::string{}, fault.pad_to);
    res.status = fault.status;
    if (fault.stall == Fault::Stall::mid_body) {
        // Headers and half the body go out, then nothing until the stall ends.
        const std::string content = payload.empty() ? std::string(R"({"message":"stalled"})") : payload;
        const auto stall_for = fault.stall_for;
        res.set_content_provider(
            content.size(), fault.content_type,
            [content, stall_for, &controls](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                const std::size_t half = content.size() / 2;
                if (offset < half) return sink.write(content.data(), half);
                controls.wait(stall_for);
                return sink.write(content.data() + offset, content.size() - offset);
            });
        return;
    }
    res.set_content(payload, fault.content_type);
}

}  // namespace

HttpsServer::HttpsServer(SimService& service, TestControls* controls) : service_(service), controls_(controls) {}

HttpsServer::~HttpsServer() { stop(); }

std::expected<int, std::string> HttpsServer::start(const ServerOptions& options) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(options.certificate, error))
        return std::unexpected("certificate file not found: " + options.certificate.string());
    if (!std::filesystem::is_regular_file(options.private_key, error))
        return std::unexpected("private key file not found: " + options.private_key.string());
    server_ = std::make_unique<httplib::SSLServer>(options.certificate.c_str(), options.private_key.c_str());
    if (!server_->is_valid()) return std::unexpected("the certificate or private key cannot be loaded");

    const int threads = options.worker_threads;
    server_->new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<std::size_t>(threads)); };
    server_->set_payload_max_length(largest_body);
    // Answers go out in more than one segment; with Nagle's algorithm on, the last waits for
    // the client's delayed acknowledgement, some 40 ms on every connection.
    server_->set_tcp_nodelay(true);
    server_->set_keep_alive_max_count(100);
    // Clients open a connection per request; an idle one need not hold up stopping for long.
    // The same wait also covers a new connection's first request after its handshake, which a
    // client on a busy machine can take more than a second to send: at one second such a
    // connection was closed unanswered.
    server_->set_keep_alive_timeout(3);
    auto listening = std::make_shared<int>(-1);
    server_->set_socket_options([listening](int socket) {
        prepare_listening_socket(socket);
        *listening = socket;
    });

    auto serve = [this](const httplib::Request& req, ApiRequest& request) {
        if (!req.body.empty()) {
            auto body = read_request_body(req.body);
            if (auto* refused = std::get_if<ApiResponse>(&body)) return std::move(*refused);
            request.body = std::move(std::get<nlohmann::json>(body));
        }
        return service_.handle(request);
    };
    const bool log_requests = options.log_requests;
    auto handler = [this, serve, log_requests](const httplib::Request& req, httplib::Response& res) {
        const std::string& path = req.path;
        if (log_requests) {
            const std::lock_guard lock(log_mutex_);
            std::printf("%s %s\n", req.method.c_str(), path.c_str());
            std::fflush(stdout);
        }
        if (path.starts_with(control_prefix)) {
            if (!controls_ || req.method != "POST") return send_json(res, 404, {{"message", not_found}});
            nlohmann::json body = nlohmann::json::object();
            if (!req.body.empty()) {
                auto read = read_request_body(req.body);
                if (auto* refused = std::get_if<ApiResponse>(&read)) return send_json(res, refused->status, refused->body);
                body = std::move(std::get<nlohmann::json>(read));
            }
            const ApiResponse answer = controls_->handle(path.substr(control_prefix.size()), body);
            return send_json(res, answer.status, answer.body);
        }
        if (!path.starts_with(api_prefix) || path.size() == api_prefix.size() || path[api_prefix.size()] != '/')
            return send_json(res, 404, {{"message", not_found}});
        ApiRequest request = to_api_request(req, path.substr(api_prefix.size()));
        std::size_t pad_to = 0;
        if (controls_) {
            if (const auto fault = controls_->take_fault(request.method, request.path)) {
                if (fault->delay.count() > 0) controls_->wait(fault->delay);
                if (fault->stall == Fault::Stall::no_answer) {
                    controls_->wait(fault->stall_for);
                    return send_json(res, 504, {{"message", stall_over}});
                }
                if (fault->answers && !fault->after_service) return send_fault(res, *fault, *controls_);
                if (fault->answers) {
                    serve(req, request);
                    return send_fault(res, *fault, *controls_);
                }
                pad_to = fault->pad_to;
            }
        }
        const ApiResponse answer = serve(req, request);
        send_json(res, answer.status, answer.body, pad_to);
    };
    const char* everything = ".*";
    server_->Get(everything, handler);
    server_->Post(everything, handler);
    server_->Put(everything, handler);
    server_->Patch(everything, handler);
    server_->Delete(everything, handler);
    server_->Options(everything, handler);
    // What the library refuses by itself before any handler runs (a body over the limit, a
    // request line too long, a request it cannot read) carries the service's failure shape
    // too. Everything the handlers answer has its content type set and is left alone, the
    // deliberately empty answers of faults included.
    const httplib::Server::HandlerWithResponse library_refusal = [](const httplib::Request&, httplib::Response& res) {
        if (res.has_header("Content-Type")) return httplib::Server::HandlerResponse::Unhandled;
        const char* message = res.status == 413 ? body_too_large : res.status == 414 ? uri_too_long : request_unreadable;
        send_json(res, res.status, {{"message", message}});
        return httplib::Server::HandlerResponse::Handled;
    };
    server_->set_error_handler(library_refusal);
    server_->set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        send_json(res, 500, {{"message", "模拟服务内部错误。"}});
    });

    int port = options.port;
    if (port == 0) {
        port = server_->bind_to_any_port("127.0.0.1");
        if (port <= 0) return std::unexpected("no free port on 127.0.0.1");
    } else if (port_has_listener(port) || !server_->bind_to_port("127.0.0.1", port)) {
        return std::unexpected("port " + std::to_string(port) + " on 127.0.0.1 is not available");
    }
    if (*listening >= 0) widen_listen_queue(*listening);
    auto ended = std::make_shared<std::atomic<bool>>(false);
    thread_ = std::thread([this, ended] {
        server_->listen_after_bind();
        *ended = true;
    });
    // Only a running server can be stopped, and only then is it really listening: wait for it.
    while (!server_->is_running()) {
        if (*ended) {
            thread_.join();
            return std::unexpected("the server could not start listening");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return port;
}

void HttpsServer::stop() {
    if (!server_) return;
    if (controls_) controls_->release_all();
    server_->stop();
    if (thread_.joinable()) thread_.join();
    server_.reset();
}

}  // namespace kelo::sim
