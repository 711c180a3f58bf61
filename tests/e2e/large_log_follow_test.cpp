#include <gtest/gtest.h>

#include <string>

#include "e2e/running_daemon.hpp"
#include "e2e/support/group_log_requests.hpp"
#include "e2e/support/process_readings.hpp"
#include "support/temp_dir.hpp"
#include "vemto_lib/text/utf8.hpp"

namespace vemto::e2e {
namespace {

using vemto_lib::cbor::Value;

constexpr std::size_t mebibyte = std::size_t{1} << 20;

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

// A follower receives a large log's text as it would have come in one piece, while the daemon
// holds only a little of it at a time.
TEST(LargeLogFollow, TheWholeLogArrivesInPiecesWithoutTheDaemonHoldingIt) {
    RunningDaemon daemon({}, environment_for_memory_bounds());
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

    const auto peak_before = peak_resident_bytes(daemon.process.pid());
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
    const auto peak_after = peak_resident_bytes(daemon.process.pid());
    ASSERT_TRUE(peak_before && peak_after);

    const std::string expected = vemto_lib::text::utf8_lossy(log);
    EXPECT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected);
    EXPECT_LT(*peak_after - *peak_before, 12 * mebibyte) << "the log is " << log.size() / mebibyte << " MiB";
}

}  // namespace
}  // namespace vemto::e2e
