// Time texts: civil dates from day counts, without the C library's time-zone state.
#include "simservice/sim_clock.h"

#include <cstdio>

namespace kelo::sim {

namespace {

using namespace std::chrono;
// Added before rounding down to a day and taken off again afterwards, so that the day boundary
// falls on Beijing midnight instead of UTC midnight.
constexpr hours beijing_offset{8};

// Ten characters and the terminator fit the buffer for four-digit years; snprintf would cut a
// longer text short rather than overrun it.
std::string date_text(year_month_day ymd) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    return buffer;
}

}  // namespace

std::string iso_utc(TimePoint t) {
    const auto ms = time_point_cast<milliseconds>(t);
    // Rounding down, not towards zero, keeps the time within the day from going negative for
    // instants before 1970.
    const auto day = floor<days>(ms);
    const year_month_day ymd{day};
    const auto in_day = ms - day;
    const auto h = duration_cast<hours>(in_day);
    const auto m = duration_cast<minutes>(in_day - h);
    const auto s = duration_cast<seconds>(in_day - h - m);
    const auto rest = duration_cast<milliseconds>(in_day - h - m - s);
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%sT%02d:%02d:%02d.%03dZ", date_text(ymd).c_str(), static_cast<int>(h.count()),
                  static_cast<int>(m.count()), static_cast<int>(s.count()), static_cast<int>(rest.count()));
    return buffer;
}

std::string beijing_date(TimePoint t) { return date_text(year_month_day{floor<days>(t + beijing_offset)}); }

// For 17:00 UTC on 1 January the shifted time is 01:00 on the 2nd, which rounds down to 00:00 on
// the 2nd; taking the eight hours off gives 16:00 UTC on the 1st.
TimePoint beijing_midnight(TimePoint t) {
    return time_point_cast<TimePoint::duration>(floor<days>(t + beijing_offset) - beijing_offset);
}

std::optional<TimePoint> beijing_day_start(std::string_view date) {
    int y = 0;
    unsigned m = 0, d = 0;
    if (date.size() != 10 || date[4] != '-' || date[7] != '-') return std::nullopt;
    // Checked before the arithmetic below, which takes each of these characters for a digit.
    for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u})
        if (date[i] < '0' || date[i] > '9') return std::nullopt;
    y = (date[0] - '0') * 1000 + (date[1] - '0') * 100 + (date[2] - '0') * 10 + (date[3] - '0');
    m = static_cast<unsigned>((date[5] - '0') * 10 + (date[6] - '0'));
    d = static_cast<unsigned>((date[8] - '0') * 10 + (date[9] - '0'));
    const year_month_day ymd{year{y}, month{m}, day{d}};
    // The digits may still name no real day: 2023-02-29 stops here.
    if (!ymd.ok()) return std::nullopt;
    return time_point_cast<TimePoint::duration>(sys_days{ymd} - beijing_offset);
}

std::int64_t unix_seconds(TimePoint t) { return duration_cast<seconds>(t.time_since_epoch()).count(); }

}  // namespace kelo::sim
