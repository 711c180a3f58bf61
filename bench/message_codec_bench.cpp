// Throughput of the message codec: encoding a Status answer of 10,000 tasks, and decoding
// 100,000 typical requests (Add with a dozen environment variables, Status, Log).

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <vector>

#include "vemto_lib/cbor/writer.hpp"
#include "vemto_lib/message/request.hpp"
#include "vemto_lib/message/response.hpp"

namespace {

using namespace vemto_lib;

// A fixed timestamp in which only the minute and the nanoseconds vary, so status_of can give its
// times fractions of none (0), some (500,000) and a single nanosecond (1).
time::DateTime at(int minute, std::uint32_t nanos) {
    return *time::DateTime::from_local(2024, 5, 6, 10, minute, 8, nanos, 7200);
}

// Twelve entries, VARIABLE_0 to VARIABLE_11, used by every task of status_of and every Add request
// alike, so both benchmarks carry the same environment size.
task::Environment environment() {
    task::Environment envs;
    for (int i = 0; i < 12; ++i) {
        envs.emplace(fmt::format("VARIABLE_{}", i), fmt::format("/some/value/of/variable/{}", i));
    }
    return envs;
}

// Fills every field of each task, so the encoder goes through each part of a task; ids run from 0
// to count-1 in one default group.
message::DaemonResponse status_of(std::size_t count) {
    task::State state;
    state.groups.emplace("default", task::Group{});
    for (std::size_t id = 0; id < count; ++id) {
        task::Task task;
        task.id = id;
        task.created_at = at(1, 123'000'000);
        task.original_command = fmt::format("cargo build --release --package crate_{}", id);
        task.command = task.original_command;
        task.path = "/home/user/projects/workspace";
        task.envs = environment();
        task.group = "default";
        // Task 7 depends on task 3 and task 0 names itself; nothing here checks dependencies, they
        // are only encoded.
        task.dependencies = {id / 2};
        // Priorities cycle 0, 1, 2 with the id.
        task.priority = static_cast<std::int32_t>(id % 3);
        task.label = "nightly";
        task.status = task::TaskStatus::Done{at(2, 0), at(3, 500'000), at(4, 1),
                                             task::TaskOutcome::Failed{2}};
        state.tasks.emplace(id, std::move(task));
    }
    return message::DaemonResponse{message::DaemonResponse::Status{std::move(state)}};
}

void BM_EncodeStatusOf10000Tasks(benchmark::State& bench) {
    const auto response = status_of(10'000);
    std::size_t bytes = 0;
    for (auto _ : bench) {
        // The encoded sizes are summed over all iterations, so SetBytesProcessed reports bytes per
        // second of encoding.
        auto encoded = message::encode_daemon_response(response);
        bytes += encoded->size();
        benchmark::DoNotOptimize(encoded);
    }
    bench.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_EncodeStatusOf10000Tasks)->Unit(benchmark::kMillisecond);

// The request is written by hand as CBOR: an outer one-entry map keyed by the variant name, then
// its 10 fields. The count given to map() must equal the pairs that follow it, or the payload no
// longer reads as this request.
std::vector<std::uint8_t> add_request(int n) {
    cbor::Writer w;
    w.map(1);
    w.text("Add");
    w.map(10);
    w.text("command");
    // n makes each command text differ, so the payloads are not all identical.
    w.text(fmt::format("make -j8 target_{}", n));
    w.text("path");
    w.text("/home/user/projects/workspace");
    w.text("envs");
    const auto envs = environment();
    w.map(envs.size());
    for (const auto& [key, value] : envs) {
        w.text(key);
        w.text(value);
    }
    w.text("start_immediately");
    w.boolean(false);
    w.text("stashed");
    w.boolean(false);
    w.text("group");
    w.text("default");
    w.text("enqueue_at");
    w.null();
    w.text("dependencies");
    w.array(2);
    w.unsigned_integer(1);
    w.unsigned_integer(2);
    w.text("priority");
    w.signed_integer(1);
    w.text("label");
    w.text("build");
    return w.take();
}

// Status has no fields, so it is a bare text item rather than a one-entry map.
std::vector<std::uint8_t> status_request() {
    cbor::Writer w;
    w.text("Status");
    return w.take();
}

std::vector<std::uint8_t> log_request() {
    cbor::Writer w;
    w.map(1);
    w.text("Log");
    // Three fields: tasks as a TaskIds selector of ids 4, 8 and 15, then send_logs and lines.
    w.map(3);
    w.text("tasks");
    w.map(1);
    w.text("TaskIds");
    w.array(3);
    for (int id : {4, 8, 15}) {
        w.unsigned_integer(id);
    }
    w.text("send_logs");
    w.boolean(true);
    w.text("lines");
    w.unsigned_integer(15);
    return w.take();
}

void BM_Decode100000TypicalRequests(benchmark::State& bench) {
    std::vector<std::vector<std::uint8_t>> requests;
    // Payloads are built before timing. n%3 cycles Add, Status, Log, so of 100,000 requests 33,334
    // are Add (n = 0, 3, …, 99,999) and 33,333 each are Status and Log.
    for (int n = 0; n < 100'000; ++n) {
        requests.push_back(n % 3 == 0   ? add_request(n)
                           : n % 3 == 1 ? status_request()
                                        : log_request());
    }
    std::size_t bytes = 0;
    for (auto _ : bench) {
        for (const auto& payload : requests) {
            auto request = message::decode_client_request(payload);
            // DoNotOptimize keeps the decode from being dropped as unused.
            benchmark::DoNotOptimize(request);
            bytes += payload.size();
        }
    }
    bench.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_Decode100000TypicalRequests)->Unit(benchmark::kMillisecond);

// Add only, the largest of the three kinds, so its decode cost shows apart from the mix.
void BM_DecodeAddRequests(benchmark::State& bench) {
    std::vector<std::vector<std::uint8_t>> requests;
    for (int n = 0; n < 100'000; ++n) {
        requests.push_back(add_request(n));
    }
    std::size_t bytes = 0;
    for (auto _ : bench) {
        for (const auto& payload : requests) {
            auto request = message::decode_client_request(payload);
            benchmark::DoNotOptimize(request);
            bytes += payload.size();
        }
    }
    bench.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_DecodeAddRequests)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
