#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "e2e/running_daemon.hpp"
#include "e2e/support/group_log_requests.hpp"
#include "support/temp_dir.hpp"
#include "vemto_lib/text/utf8.hpp"

namespace vemto::e2e {
namespace {

using vemto_lib::cbor::Value;

constexpr std::size_t mebibyte = std::size_t{1} << 20;

// The most memory a process has held at once, in bytes.
std::size_t peak_memory(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) {
            return std::stoull(line.substr(6)) * 1024;
        }
    }
    return 0;
}

// Characters of every length and ill-formed bytes, 13 bytes a round, so that reads of a power of
// two in size end inside characters of every kind; the log ends in a cut-short character.
std::string mixed_text(std::size_t size) {
    const std::string round = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xFF\xE2\x82";
    std::string text;
    text.reserve(size + round.size());
    while (text.size() < size) {
        text += round;
    }
    return text + "\xF0\x9F";
}

// The address sanitizer holds freed memory back for a while, where the pieces already sent would
// add up, and keeps the frames of returned functions on the heap; without both, the daemon's peak
// is its own again.
std::map<std::string, std::string> with_memory_of_its_own() {
#if defined(__SANITIZE_ADDRESS__)
    const char* options = std::getenv("ASAN_OPTIONS");
    std::string combined = options != nullptr && *options != '\0' ? std::string(options) + ":" : "";
    return {{"ASAN_OPTIONS", combined + "quarantine_size_mb=0:thread_local_quarantine_size_kb=0:"
                                        "detect_stack_use_after_return=0"}};
#else
    return {};
#endif
}

// A follower receives a large log's text as it would have come in one piece, while the daemon
// holds only a little of it at a time.
TEST(LargeLogFollow, TheWholeLogArrivesInPiecesWithoutTheDaemonHoldingIt) {
    RunningDaemon daemon({}, with_memory_of_its_own());
    auto client = daemon.connect();
    const std::string log = mixed_text(32 * mebibyte);
    vemto_test::write_file(daemon.home.root() / "large", log);
    const auto added = client->request(add_request("cat large", daemon.home.root()));
    ASSERT_TRUE(added);
    const Value* id_field = field(response_body(*added), "task_id");
    ASSERT_NE(id_field, nullptr);
    const std::uint64_t id = std::get<vemto_lib::cbor::Integer>(id_field->data).argument;
    daemon.wait_until_done(*client, id);
    ASSERT_EQ(std::filesystem::file_size(daemon.home.task_log(id)), log.size());

    const std::size_t peak_before = peak_memory(daemon.process.pid());
    ASSERT_TRUE(client->send_frame(stream_request(id, std::nullopt)));
    std::string received;
    for (;;) {
        const auto frame = client->receive_frame();
        ASSERT_TRUE(frame) << daemon.process.standard_error();
        const auto answer = decode_answer(*frame);
        ASSERT_TRUE(answer);
        if (response_kind(*answer) != "Stream") {
            EXPECT_EQ(response_kind(*answer), "Close");
            break;
        }
        const Value* text = entry(*field(response_body(*answer), "logs"), id);
        ASSERT_NE(text, nullptr);
        const std::string piece = text_of(*text);
        EXPECT_LE(piece.size(), 4 * mebibyte);
        received += piece;
    }
    const std::size_t growth = peak_memory(daemon.process.pid()) - peak_before;

    const std::string expected = vemto_lib::text::utf8_lossy(log);
    EXPECT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected);
    EXPECT_LT(growth, 12 * mebibyte) << "the log is " << log.size() / mebibyte << " MiB";
}

}  // namespace
}  // namespace vemto::e2e
