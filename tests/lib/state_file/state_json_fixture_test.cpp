// The state file's bytes must not change when its writer changes: a document that holds every
// form the writer produces is compared with the bytes an earlier writer wrote for it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "vemto_lib/state_file/state_json.hpp"

namespace {

using namespace vemto_lib::task;
using vemto_lib::json::format_read_error;
using vemto_lib::state_file::read_state_json;
using vemto_lib::state_file::write_state_json;

// Reads a file stored beside this source file, found through __FILE__. A file that cannot be
// opened records a failure and gives an empty string.
std::string fixture_bytes(const char* name) {
    const auto path = std::filesystem::path(__FILE__).parent_path() / name;
    std::ifstream file(path, std::ios::binary);
    EXPECT_TRUE(file.good()) << path;
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// value() throws if from_local rejects the fields, so every time built here must be a valid local
// time.
DateTime at(int year, int month, int day, int hour, int minute, int second,
            std::uint32_t nanosecond, std::int32_t offset) {
    return DateTime::from_local(year, month, day, hour, minute, second, nanosecond, offset).value();
}

// Every fraction form (none, 3, 6 and 9 digits) at every kind of offset, then instants drawn
// from a fixed seed across three millennia.
std::vector<DateTime> every_date_time_form() {
    // The fractions, in nanoseconds, cover each trailing-zero case. For example, 120'000'000 fits
    // in 3 digits, 120'001'000 and 1'000 need 6, and 100, 1 and 999'999'999 need 9.
    const std::uint32_t fractions[] = {0,         1,           999'999'999, 120'000'000,
                                       1'000'000, 120'001'000, 1'000,       100};
    // Offsets are in seconds. Some are not whole minutes, such as 19 * 60 + 32, -(3600 + 29) and
    // 59, and ±(23 * 3600 + 59 * 60) are the largest.
    const std::int32_t offsets[] = {0,
                                    3600,
                                    -3600,
                                    5 * 3600 + 30 * 60,
                                    -(9 * 3600 + 30 * 60),
                                    23 * 3600 + 59 * 60,
                                    -(23 * 3600 + 59 * 60),
                                    19 * 60 + 32,
                                    19 * 60 + 29,
                                    -(3600 + 30),
                                    -(3600 + 29),
                                    59,
                                    29,
                                    -29};
    std::vector<DateTime> times;
    for (const auto fraction : fractions) {
        for (const auto offset : offsets) {
            times.push_back(at(2024, 2, 29, 23, 59, 58, fraction, offset));
        }
    }
    // A fixed seed keeps the drawn instants, and so the expected bytes, the same on every run. The
    // output sequence of std::mt19937_64 is fixed by the standard.
    std::mt19937_64 random(20250314);
    for (int index = 0; index < 200; ++index) {
        // Gives seconds from -50'000'000'000 up to 49'999'999'999, roughly 1584 years on either
        // side of 1970.
        const auto unix_seconds =
            static_cast<std::int64_t>(random() % 100'000'000'000) - 50'000'000'000;
        const std::uint32_t fraction = fractions[random() % std::size(fractions)];
        // random() % 172'798 gives 0 to 172'797, so the offset runs from -86'399 to 86'398
        // seconds.
        const auto offset = static_cast<std::int32_t>(random() % (2 * 86'399)) - 86'399;
        times.push_back(DateTime::from_unix(unix_seconds, fraction, offset));
    }
    return times;
}

// Years around and past 0000-9999, which the writer signs and the reader does not take.
std::vector<DateTime> far_years() {
    std::vector<DateTime> times;
    for (const std::int64_t unix_seconds :
         {std::int64_t{-62'167'219'200}, std::int64_t{-62'198'755'200},
          std::int64_t{253'402'300'799}, std::int64_t{253'402'300'800},
          std::int64_t{-377'705'116'800}, std::int64_t{31'556'889'832'780'799},
          std::int64_t{-31'556'889'864'403'200}}) {
        times.push_back(DateTime::from_unix(unix_seconds, 0, 0));
        // Each far instant is added again with a 6-digit fraction and an offset that is not a
        // whole minute.
        times.push_back(DateTime::from_unix(unix_seconds, 7'000, -(2 * 3600 + 17)));
    }
    return times;
}

// Tasks whose four date-times are the given ones in turn.
void add_date_time_tasks(State& state, const std::vector<DateTime>& times, TaskId first_id) {
    // Takes the times four at a time, one task each. Times 8 to 11 go to task first_id + 2, and a
    // trailing group of fewer than four is not used.
    for (std::size_t index = 0; index + 3 < times.size(); index += 4) {
        Task task;
        task.id = first_id + index / 4;
        task.created_at = times[index];
        task.original_command = "true";
        task.command = "true";
        task.path = "/";
        task.group = "default";
        task.status = TaskStatus::Done{times[index + 1], times[index + 2], times[index + 3],
                                       TaskOutcome::Success{}};
        // Keyed by id, so callers pass first ids 2'000'000 and 3'000'000, which stay clear of
        // every_form_state's own ids.
        state.tasks[task.id] = std::move(task);
    }
}

std::string every_byte_below_space() {
    std::string text;
    // byte counts from 0 up to 0x1f, giving all 32 control bytes, NUL included.
    for (char byte = 0; byte < 0x20; ++byte) {
        text.push_back(byte);
    }
    return text;
}

// Every status and outcome, every kind of text, empty and full collections, extreme numbers.
State every_form_state() {
    // A single time for every status, so only the status and outcome forms vary between tasks.
    const DateTime t = at(2025, 3, 14, 9, 26, 53, 589'793'200, 3600);
    const std::vector<TaskStatus> statuses = {
        TaskStatus::Locked::wrapping(TaskStatus::Locked::wrapping(TaskStatus::Queued{t})),
        TaskStatus::Locked::wrapping(TaskStatus::Done{t, t, t, TaskOutcome::Failed{3}}),
        TaskStatus::Stashed{},
        TaskStatus::Stashed{t},
        TaskStatus::Queued{t},
        TaskStatus::Running{t, t},
        TaskStatus::Paused{t, t},
        TaskStatus::Done{t, t, t, TaskOutcome::Success{}},
        TaskStatus::Done{t, t, t, TaskOutcome::Failed{-2147483647 - 1}},
        TaskStatus::Done{t, t, t, TaskOutcome::Failed{2147483647}},
        TaskStatus::Done{t, t, t, TaskOutcome::Failed{0}},
        TaskStatus::Done{t, t, t, TaskOutcome::FailedToSpawn{"no \"sh\"\n\\ in \xE2\x88\x92 PATH"}},
        TaskStatus::Done{t, t, t, TaskOutcome::FailedToSpawn{""}},
        TaskStatus::Done{t, t, t, TaskOutcome::Killed{}},
        TaskStatus::Done{t, t, t, TaskOutcome::Errored{}},
        TaskStatus::Done{t, t, t, TaskOutcome::DependencyFailed{}},
    };
    const std::vector<std::string> texts = {
        "",
        "cargo build --release",
        "echo \"quoted\" 'single' \\back\\slash/ forward/slash",
        every_byte_below_space(),
        std::string("nul\0inside", 10),
        "gr\xC3\xBCn \xE2\x82\xAC \xF0\x9F\x98\x80 \xE2\x80\xA8 del\x7F",
        "twenty-four bytes long!\"" + std::string(40, 'x') + "\t",
    };
    State state;
    state.groups["default"] = Group{};
    state.groups["paused \"group\""] = Group{GroupRunState::Paused, 0};
    // 18446744073709551615 is the largest 64-bit unsigned value, the widest number the writer must
    // print here.
    state.groups["reset\t\xC3\xBC"] = Group{GroupRunState::Reset, 18446744073709551615u};
    state.groups[""] = Group{GroupRunState::Running, 4};
    // Ids cross digit-count boundaries. 4294967296 is one past the 32-bit unsigned maximum, and
    // the last id is the 64-bit maximum.
    const TaskId ids[] = {0, 1, 2, 9, 10, 99, 100, 12345, 4294967296u, 18446744073709551615u};
    for (std::size_t index = 0; index < statuses.size(); ++index) {
        Task task;
        // There are 16 statuses but only 10 ids, so tasks 10 to 15 get ids 1'000'010 to 1'000'015.
        task.id = index < std::size(ids) ? ids[index] : 1'000'000 + index;
        task.created_at = t;
        // Different offsets pair each command with another text. With 7 texts, task 3 gets texts 3
        // and 4.
        task.original_command = texts[index % texts.size()];
        task.command = texts[(index + 1) % texts.size()];
        task.path = index % 2 == 0 ? "/home/user/\xC3\xBC \"x\"\\y" : "";
        if (index % 3 == 1) {
            task.envs = {{"PATH", "/usr/bin:/bin"}, {"EMPTY", ""}, {"", "empty name"}};
            // At index 7 the key is texts[0], the empty name already present, so its value "empty
            // name" is replaced by texts[2].
            task.envs[texts[index % texts.size()]] = texts[(index + 2) % texts.size()];
        }
        task.group = index % 4 == 0 ? "default" : "paused \"group\"";
        if (index % 3 == 2) {
            task.dependencies = {0, 7, 18446744073709551615u, 42};
        }
        // Priorities include both 32-bit signed limits. The minimum is written as -2147483647 - 1
        // to stay a valid int expression.
        const std::int32_t priorities[] = {0, -1, 1, 2147483647, -2147483647 - 1, 100};
        task.priority = priorities[index % std::size(priorities)];
        // Labels cycle through a text, an empty label and no label, so an absent label and an
        // empty one are both written.
        if (index % 4 == 1) {
            task.label = texts[index % texts.size()];
        } else if (index % 4 == 2) {
            task.label = "";
        }
        task.status = statuses[index];
        state.tasks[task.id] = std::move(task);
    }
    // The far years are added only in the writer test. The reader test builds its state from this
    // function alone.
    add_date_time_tasks(state, every_date_time_form(), 2'000'000);
    return state;
}

TEST(StateJsonFixture, WriterKeepsTheBytesOfEveryForm) {
    State state = every_form_state();
    add_date_time_tasks(state, far_years(), 3'000'000);
    const auto written = write_state_json(state);
    ASSERT_TRUE(written.has_value()) << written.error();
    // The whole output must match the stored fixture byte for byte.
    EXPECT_EQ(*written, fixture_bytes("every_form.json"));
}

TEST(StateJsonFixture, ReaderGivesBackTheStateOfEveryForm) {
    const State state = every_form_state();
    // value() throws if writing fails, so a write error surfaces as an exception rather than an
    // assertion.
    const auto read = read_state_json(write_state_json(state).value());
    ASSERT_TRUE(read.has_value()) << format_read_error(read.error());
    EXPECT_EQ(*read, state);
}

}  // namespace
