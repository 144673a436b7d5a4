// Faults, environment overrides, clock moves and resets for tests.
#include "simservice/test_controls.h"

#include <expected>

namespace kelo::sim {

namespace {

// Turns test control requests into changes of the simulated service, its clock and a list of
// faults. A fault is checked in full by read_fault before handle stores it, and take_fault later
// hands a copy to a matching request and counts the use. One mutex guards both the fault list and
// the release counter, on which wait sleeps until release_all raises it. That mutex is not
// recursive, so release_all must be called before handle takes the lock.
constexpr const char* control_unknown = "未知的测试控制。";
// Caps delayMs and stallMs at five minutes each; the refusal text in read_fault repeats the number
// and must change with it.
constexpr std::int64_t longest_wait_ms = 300'000;

}  // namespace

std::expected<Fault, std::string> TestControls::read_fault(const nlohmann::json& body) const {
    if (!body.is_object()) return std::unexpected("fault: a JSON object is required");
    Fault fault;
    // The contains test must come first: body is const, and reading an absent key of a const JSON
    // object with [] is undefined.
    if (!body.contains("path") || !body["path"].is_string() || !body["path"].get<std::string>().starts_with("/"))
        return std::unexpected("fault: path must be a text beginning with /");
    fault.path = body["path"].get<std::string>();
    if (body.contains("method")) {
        if (!body["method"].is_string()) return std::unexpected("fault: method must be a text");
        fault.method = body["method"].get<std::string>();
    }
    // An absent key succeeds and leaves the default, no delay or a 60-second stall. 300000 is
    // accepted, 300001 and -1 are refused.
    auto milliseconds_of = [&](const char* key, std::chrono::milliseconds& out) -> bool {
        if (!body.contains(key)) return true;
        if (!body[key].is_number_integer() || body[key].get<std::int64_t>() < 0 ||
            body[key].get<std::int64_t>() > longest_wait_ms)
            return false;
        out = std::chrono::milliseconds(body[key].get<std::int64_t>());
        return true;
    };
    if (!milliseconds_of("delayMs", fault.delay) || !milliseconds_of("stallMs", fault.stall_for))
        return std::unexpected("fault: delayMs and stallMs must be whole milliseconds up to 300000");
    // Keys that supply an answer also set answers; a delay, padding or afterService does not, so a
    // fault with only those leaves the answer to the service.
    if (body.contains("status")) {
        if (!body["status"].is_number_integer() || body["status"].get<int>() < 100 || body["status"].get<int>() > 599)
            return std::unexpected("fault: status must be an HTTP status code");
        fault.status = body["status"].get<int>();
        fault.answers = true;
    }
    if (body.contains("body")) {
        fault.body = body["body"];
        fault.answers = true;
    }
    if (body.contains("text")) {
        if (!body["text"].is_string()) return std::unexpected("fault: text must be a text");
        fault.text = body["text"].get<std::string>();
        fault.content_type = "text/plain; charset=utf-8";
        fault.answers = true;
    }
    if (body.contains("html") && !body["html"].is_boolean()) return std::unexpected("fault: html must be true or false");
    // Handled after text, so html true replaces both a given text and its content type; html false
    // changes nothing.
    if (body.contains("html") && body["html"].get<bool>()) {
        fault.text = html_error_page;
        fault.content_type = "text/html; charset=utf-8";
        fault.answers = true;
    }
    // Read after text and html so that an explicit type overrides the one they set: html with
    // contentType "text/plain" sends the same page as plain text.
    if (body.contains("contentType")) {
        if (!body["contentType"].is_string()) return std::unexpected("fault: contentType must be a text");
        fault.content_type = body["contentType"].get<std::string>();
    }
    if (body.contains("stall")) {
        // A stall that is not a string becomes empty text and falls through to the refusal below.
        const std::string stall = body["stall"].is_string() ? body["stall"].get<std::string>() : "";
        if (stall == "answer")
            fault.stall = Fault::Stall::no_answer;
        else if (stall == "body")
            fault.stall = Fault::Stall::mid_body;
        else
            return std::unexpected("fault: stall must be \"answer\" or \"body\"");
        fault.answers = true;
    }
    if (body.contains("afterService")) {
        if (!body["afterService"].is_boolean()) return std::unexpected("fault: afterService must be true or false");
        fault.after_service = body["afterService"].get<bool>();
    }
    if (body.contains("padToBytes")) {
        if (!body["padToBytes"].is_number_integer() || body["padToBytes"].get<std::int64_t>() < 1 ||
            body["padToBytes"].get<std::int64_t>() > static_cast<std::int64_t>(largest_padding))
            return std::unexpected("fault: padToBytes must be a whole number of bytes from 1 to 8388608");
        fault.pad_to = body["padToBytes"].get<std::size_t>();
    }
    // Without times the count stays at -1, which means no limit. Zero must be refused, because
    // take_fault counts down only values above zero and would apply such a fault without end.
    if (body.contains("times")) {
        if (!body["times"].is_number_integer() || body["times"].get<int>() < 1)
            return std::unexpected("fault: times must be a positive whole number");
        fault.remaining = body["times"].get<int>();
    }
    return fault;
}

ApiResponse TestControls::handle(const std::string& name, const nlohmann::json& body) {
    if (name == "reset") {
        // Wakes requests still held by a fault first, so they need not sit out their time while
        // the state is reset.
        release_all();
        {
            std::lock_guard lock(mutex_);
            faults_.clear();
        }
        service_.reset();
        service_.clock().reset();
        service_.set_health_override(std::nullopt);
        return ok({{"ok", true}});
    }
    if (name == "fault") {
        auto fault = read_fault(body);
        if (!fault) return refuse(400, fault.error());
        std::lock_guard lock(mutex_);
        // Appended at the back, where take_fault starts its search, so the newest fault is tried
        // first.
        faults_.push_back(std::move(*fault));
        return ok({{"ok", true}, {"faults", faults_.size()}});
    }
    if (name == "clear-faults") {
        // Ends current waits and drops the faults, but leaves accounts, clock and health record as
        // they are.
        release_all();
        std::lock_guard lock(mutex_);
        faults_.clear();
        return ok({{"ok", true}});
    }
    if (name == "health") {
        if (!body.is_object() || !body.contains("record")) return refuse(400, "health: give record (an object, or null to restore)");
        service_.set_health_override(body["record"].is_null() ? std::nullopt : std::optional(body["record"]));
        return ok({{"ok", true}});
    }
    if (name == "market") {
        // An empty outcome is valid and restores the random market, so a missing or non-text one
        // becomes "?", which script_market refuses.
        const std::string outcome = body.is_object() && body.contains("outcome") && body["outcome"].is_string()
                                        ? body["outcome"].get<std::string>()
                                        : "?";
        if (!service_.script_market(outcome))
            return refuse(400, "market: outcome must be TAKE_PROFIT, STOP_LOSS, EXPIRY, HOLD or empty");
        return ok({{"ok", true}});
    }
    if (name == "insurance") {
        if (!body.is_object() || !body.contains("paused") || !body["paused"].is_boolean())
            return refuse(400, "insurance: paused must be true or false");
        service_.pause_insurance(body["paused"].get<bool>());
        return ok({{"ok", true}});
    }
    if (name == "shareholder") {
        if (!body.is_object() || !body.contains("username") || !body["username"].is_string() ||
            !body.contains("shareholder") || !(body["shareholder"].is_boolean() || body["shareholder"].is_null()))
            return refuse(400, "shareholder: give username and shareholder (true, false, or null for the team rule)");
        // Null and false differ: null hands the decision back to the team rule, while false denies
        // the status whatever the team size.
        const auto shareholder = body["shareholder"].is_null() ? std::nullopt : std::optional(body["shareholder"].get<bool>());
        if (!service_.set_shareholder(body["username"].get<std::string>(), shareholder))
            return refuse(404, "shareholder: no such account");
        return ok({{"ok", true}});
    }
    if (name == "clock") {
        if (!body.is_object() || !body.contains("advanceSeconds") || !body["advanceSeconds"].is_number_integer() ||
            body["advanceSeconds"].get<std::int64_t>() < 0)
            return refuse(400, "clock: advanceSeconds must be a whole number of seconds, not negative");
        service_.clock().advance(std::chrono::seconds(body["advanceSeconds"].get<std::int64_t>()));
        return ok({{"ok", true}, {"serverTime", iso_utc(service_.clock().now())}});
    }
    return refuse(404, control_unknown);
}

std::optional<Fault> TestControls::take_fault(const std::string& method, const std::string& path) {
    std::lock_guard lock(mutex_);
    // The newest matching fault wins, so a test can override an earlier one.
    for (auto it = faults_.rbegin(); it != faults_.rend(); ++it) {
        // Method and path are compared exactly, including case, so a fault for "post" does not
        // match a POST request.
        if (it->path != path || (!it->method.empty() && it->method != method)) continue;
        Fault fault = *it;
        // With times 2, the first use leaves 1 and the second reaches 0 and erases the entry. The
        // base of a reverse iterator lies one element further on, so next(it).base() is what
        // points at this entry. Erasing invalidates the iterators, hence the copy beforehand and
        // the return straight after.
        if (it->remaining > 0 && --it->remaining == 0) faults_.erase(std::next(it).base());
        return fault;
    }
    return std::nullopt;
}

void TestControls::wait(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    // Comparing counts instead of testing a flag means nothing has to be cleared: if the count is
    // 4 on entry, a release makes it 5 and ends this wait, while a wait begun afterwards sees 5
    // and runs its full time. The lock is given up while sleeping, so other requests can still use
    // the fault list.
    const auto seen = release_count_;
    released_.wait_for(lock, duration, [&] { return release_count_ != seen; });
}

void TestControls::release_all() {
    {
        std::lock_guard lock(mutex_);
        // Raised under the mutex, so a waiter cannot miss it between testing the count and falling
        // asleep.
        ++release_count_;
    }
    released_.notify_all();
}

}  // namespace kelo::sim
