// The plant's time: dates and wall-clock times of the exchange files read in the plant's time zone
// (Europe/Prague), from the system's time-zone data on either platform.
#include <date/date.h>
#ifndef _WIN32
#include <date/tz.h>
// ptz.h names hh_mm_ss unqualified under both "using namespace date" and "using namespace
// std::chrono", which C++20 finds ambiguous; the alias gives the name one meaning.
namespace date {
template <class Duration>
using ptz_hh_mm_ss = hh_mm_ss<Duration>;
}
#define hh_mm_ss ptz_hh_mm_ss
#include <date/ptz.h>
#undef hh_mm_ss

#include <optional>

#include "plantlib/files.hpp"
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#ifdef _WIN32
#include <cwchar>
#include <map>
#include <mutex>

#include "io/windows_api.hpp"
#endif

#include "plantlib/errors.hpp"
#include "plantlib/exchange.hpp"
#include "text/number.hpp"

namespace plantlib::comm {

namespace {

// ---- time ---------------------------------------------------------------------------------------

#ifdef _WIN32
// Windows keeps time-zone data of its own, in which the plant's zone is "Central Europe Standard
// Time": per year one rule for the change to summer time and one for the change back, both as
// "the n-th (5: the last) weekday of a month at a wall-clock time". Before the first year the
// data knows, its first rule applies.
constexpr wchar_t plant_zone_key[] = L"Central Europe Standard Time";

const DYNAMIC_TIME_ZONE_INFORMATION& plant_zone() {
    static const DYNAMIC_TIME_ZONE_INFORMATION zone = [] {
        for (DWORD i = 0;; ++i) {
            DYNAMIC_TIME_ZONE_INFORMATION d{};
            const DWORD rc = EnumDynamicTimeZoneInformation(i, &d);
            if (rc == ERROR_NO_MORE_ITEMS) break;
            if (rc == ERROR_SUCCESS && std::wcscmp(d.TimeZoneKeyName, plant_zone_key) == 0) return d;
        }
        throw Error(
            "time zone 'Europe/Prague' (Windows: 'Central Europe Standard Time') is not in the "
            "system's time-zone data");
    }();
    return zone;
}

// The wall-clock time at which a change rule of the year takes effect.
date::local_seconds change_time(int year, const SYSTEMTIME& rule) {
    const date::weekday weekday{static_cast<unsigned>(rule.wDayOfWeek)};
    const date::year_month month = date::year{year} / date::month{rule.wMonth};
    date::local_days day;
    if (rule.wYear != 0)
        day = date::local_days{month / date::day{rule.wDay}};  // a fixed date
    else if (rule.wDay >= 5)
        day = date::local_days{month / weekday[date::last]};
    else
        day = date::local_days{month / weekday[rule.wDay]};
    return day + std::chrono::hours{rule.wHour} + std::chrono::minutes{rule.wMinute} +
           std::chrono::seconds{rule.wSecond};
}

// A year's rule: the offsets of winter and summer time, and the wall-clock times of the changes.
// The system reads it from its registry; a time axis asks for the same year again and again.
struct YearRule {
    std::chrono::seconds standard{0}, summer{0};
    bool changes = false;
    date::local_seconds to_summer, to_winter;  // each on the clock as it reads before the change
};

YearRule year_rule(int year) {
    static std::mutex mutex;
    static std::map<int, YearRule> known;
    const std::lock_guard lock(mutex);
    if (const auto it = known.find(year); it != known.end()) return it->second;
    DYNAMIC_TIME_ZONE_INFORMATION zone = plant_zone();
    TIME_ZONE_INFORMATION tzi{};
    if (year < 1601 || year > 30827 || !GetTimeZoneInformationForYear(static_cast<USHORT>(year), &zone, &tzi))
        throw Error("time zone 'Europe/Prague': the system has no rule for the year " + std::to_string(year));
    YearRule r;
    r.standard = std::chrono::minutes{-(tzi.Bias + tzi.StandardBias)};
    r.summer = r.standard;
    if (tzi.DaylightDate.wMonth != 0 && tzi.StandardDate.wMonth != 0) {
        r.summer = std::chrono::minutes{-(tzi.Bias + tzi.DaylightBias)};
        r.changes = true;
        r.to_summer = change_time(year, tzi.DaylightDate);
        r.to_winter = change_time(year, tzi.StandardDate);
    }
    known.emplace(year, r);
    return r;
}

bool between_changes(date::local_seconds t, date::local_seconds begins, date::local_seconds ends) {
    return begins < ends ? t >= begins && t < ends : t >= begins || t < ends;
}

// A wall-clock time skipped by the change to summer time takes the offset before the change; one
// that occurs twice when the clocks go back is its first occurrence, in summer time.
date::sys_seconds plant_to_sys(date::local_seconds local) {
    const int year = static_cast<int>(date::year_month_day{date::floor<date::days>(local)}.year());
    const YearRule r = year_rule(year);
    std::chrono::seconds offset = r.standard;
    if (r.changes && between_changes(local, r.to_summer + (r.summer - r.standard), r.to_winter)) offset = r.summer;
    return date::sys_seconds{local.time_since_epoch() - offset};
}

std::chrono::seconds plant_offset_at(date::sys_seconds t) {
    const int year = static_cast<int>(date::year_month_day{date::floor<date::days>(t)}.year());
    const YearRule r = year_rule(year);
    if (!r.changes) return r.standard;
    // On the winter clock the change to summer time comes at its own reading, the change back an
    // hour (the difference) before the summer clock's reading.
    const date::local_seconds winter_clock{t.time_since_epoch() + r.standard};
    return between_changes(winter_clock, r.to_summer, r.to_winter - (r.summer - r.standard)) ? r.summer : r.standard;
}
#else
const date::time_zone& plant_zone() {
    static const date::time_zone* zone = [] {
        try {
            return date::locate_zone("Europe/Prague");
        } catch (const std::exception& e) {
            throw Error(std::string("time zone 'Europe/Prague' cannot be loaded from the system's time-zone "
                                    "database: ") +
                        e.what());
        }
    }();
    return *zone;
}

// A compiled zone file lists the changes of the clock only up to 2037; the rule for later years
// is the POSIX TZ text on the file's last line ("CET-1CEST,M3.5.0,M10.5.0/3"), which the date
// library's reader of the system database does not apply. Empty when the file has no such line.
const std::optional<Posix::time_zone>& plant_zone_rule_after_table() {
    static const std::optional<Posix::time_zone> rule = []() -> std::optional<Posix::time_zone> {
        const std::optional<std::string> file = read_file_if_openable("/usr/share/zoneinfo/Europe/Prague");
        if (!file) return std::nullopt;
        const std::string& data = *file;
        if (data.size() < 2 || data.back() != '\n') return std::nullopt;
        const std::size_t start = data.rfind('\n', data.size() - 2);
        if (start == std::string::npos) return std::nullopt;
        const std::string footer = data.substr(start + 1, data.size() - start - 2);
        if (footer.empty()) return std::nullopt;
        try {
            return Posix::time_zone(footer);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }();
    return rule;
}

// An hour that does not exist (the clock is put forward) keeps the offset before the change; one
// that occurs twice is taken in its first occurrence.
template <class Zone>
date::sys_seconds wall_clock_to_sys(const Zone& zone, date::local_seconds local) {
    const date::local_info info = zone.get_info(local);
    if (info.result == date::local_info::nonexistent)
        return date::sys_seconds{local.time_since_epoch()} - info.first.offset;
    return zone.to_sys(local, date::choose::earliest);
}

// From the table's last change on (the period that runs to the end of time) the footer's rule
// holds.
date::sys_seconds last_listed_change() {
    static const date::sys_seconds last = plant_zone().get_info(date::sys_days{date::year{9999} / 1 / 1}).begin;
    return last;
}

date::sys_seconds plant_to_sys(date::local_seconds local) {
    const date::time_zone& zone = plant_zone();
    const auto& rule = plant_zone_rule_after_table();
    const date::local_info info = zone.get_info(local);
    if (rule && info.result == date::local_info::unique && info.first.begin == last_listed_change())
        return wall_clock_to_sys(*rule, local);
    return wall_clock_to_sys(zone, local);
}

std::chrono::seconds plant_offset_at(date::sys_seconds t) {
    const date::time_zone& zone = plant_zone();
    const auto& rule = plant_zone_rule_after_table();
    if (rule && t >= last_listed_change()) return rule->get_info(t).offset;
    return zone.get_info(t).offset;
}
#endif

using text::is_digit;

// Reads exactly n digits at pos.
bool fixed_digits(std::string_view s, std::size_t& pos, std::size_t n, int& out) {
    if (pos + n > s.size()) return false;
    int v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!is_digit(s[pos + i])) return false;
        v = v * 10 + (s[pos + i] - '0');
    }
    pos += n;
    out = v;
    return true;
}

}  // namespace

double exchange_time(std::string_view date_text, std::string_view time_text) {
    const auto bad = [&]() -> ValueError {
        return ValueError("date and time '" + std::string(date_text) + " " + std::string(time_text) +
                          "' do not have the form DD.MM.YYYY H:mm[:ss] of an existing day");
    };
    // DD.MM.YYYY
    std::size_t p = 0;
    int day = 0, month = 0, year = 0;
    if (!fixed_digits(date_text, p, 2, day) || p >= date_text.size() || date_text[p++] != '.' ||
        !fixed_digits(date_text, p, 2, month) || p >= date_text.size() || date_text[p++] != '.' ||
        !fixed_digits(date_text, p, 4, year) || p != date_text.size())
        throw bad();
    // H:mm, or H:mm:ss unless the time text is 4 or 5 characters long
    const bool with_seconds = !(time_text.size() == 4 || time_text.size() == 5);
    p = 0;
    int hour = 0, minute = 0, second = 0;
    if (p < time_text.size() && is_digit(time_text[p])) {
        hour = time_text[p++] - '0';
        if (p < time_text.size() && is_digit(time_text[p])) hour = hour * 10 + (time_text[p++] - '0');
    } else {
        throw bad();
    }
    if (p >= time_text.size() || time_text[p++] != ':' || !fixed_digits(time_text, p, 2, minute)) throw bad();
    if (with_seconds && (p >= time_text.size() || time_text[p++] != ':' || !fixed_digits(time_text, p, 2, second)))
        throw bad();
    if (p != time_text.size() || hour > 23 || minute > 59 || second > 59) throw bad();

    const date::year_month_day ymd{date::year{year}, date::month{static_cast<unsigned>(month)},
                                   date::day{static_cast<unsigned>(day)}};
    if (!ymd.ok()) throw bad();
    const date::local_seconds local =
        date::local_days{ymd} + std::chrono::hours{hour} + std::chrono::minutes{minute} + std::chrono::seconds{second};

    return static_cast<double>(plant_to_sys(local).time_since_epoch().count());
}

int plant_utc_offset(double posix_seconds) {
    // Beyond what a calendar year of the rules can name, the nearest end of that range.
    const double clamped = std::clamp(std::floor(posix_seconds), -1.0e10, 2.5e11);
    const date::sys_seconds t{std::chrono::seconds{static_cast<std::int64_t>(clamped)}};
    return static_cast<int>(plant_offset_at(t).count());
}

}  // namespace plantlib::comm
