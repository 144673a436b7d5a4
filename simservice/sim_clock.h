// The service's clock: the system clock plus an offset that test controls may move forward,
// so that expiries, connections and instalments can be reached without waiting. Also the
// time texts the service answers with.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelo::sim {

using TimePoint = std::chrono::system_clock::time_point;
using std::chrono::milliseconds;
using std::chrono::seconds;

class SimClock {
public:
    TimePoint now() const {
        return std::chrono::time_point_cast<milliseconds>(std::chrono::system_clock::now()) +
               milliseconds(offset_ms_.load());
    }
    void advance(milliseconds by) { offset_ms_ += by.count(); }
    void reset() { offset_ms_ = 0; }

private:
    std::atomic<std::int64_t> offset_ms_{0};
};

// "YYYY-MM-DDTHH:MM:SS.mmmZ" in UTC.
std::string iso_utc(TimePoint t);
// The calendar date ("YYYY-MM-DD") of `t` in Beijing time (UTC+8, no daylight saving).
std::string beijing_date(TimePoint t);
// Midnight Beijing time at the start of the Beijing day that holds `t`.
TimePoint beijing_midnight(TimePoint t);
// The instant of midnight Beijing time that begins the date "YYYY-MM-DD"; empty when the
// text is not a real date.
std::optional<TimePoint> beijing_day_start(std::string_view date);
std::int64_t unix_seconds(TimePoint t);

}  // namespace kelo::sim
