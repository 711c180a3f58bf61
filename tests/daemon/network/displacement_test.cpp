#include "network/displacement.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vemto::daemon::network {
namespace {

PlaceSource source(char name) {
    PlaceSource bytes{};
    bytes[0] = static_cast<std::uint8_t>(name);
    return bytes;
}

struct Holder {
    char source;
    unsigned progress;
};

TEST(HolderToDisplace, SharesThePlacesOutAmongSourcesThenSparesProgress) {
    const struct {
        const char* description;
        std::vector<Holder> holders;
        char newcomer;
        std::size_t displaced;
    } cases[] = {
        {"one source, all alike: the one that has waited longest",
         {{'a', 1}, {'a', 1}, {'a', 1}},
         'a',
         0},
        {"one source: the least progress first", {{'a', 2}, {'a', 1}, {'a', 1}}, 'a', 1},
        {"one source: the least progress first, however new",
         {{'a', 2}, {'a', 2}, {'a', 0}},
         'a',
         2},
        {"a flooding source displaces its own, not an older one that came less far",
         {{'b', 0}, {'a', 3}, {'a', 1}, {'a', 3}},
         'a',
         2},
        {"a source holding fewer takes from the one holding most",
         {{'b', 0}, {'a', 3}, {'a', 3}, {'a', 3}},
         'b',
         1},
        {"a source that would hold most with its newcomer gives up its own",
         {{'a', 1}, {'a', 1}, {'b', 0}, {'b', 0}},
         'a',
         0},
        {"sources holding as many as each other share the loss by progress",
         {{'a', 2}, {'a', 1}, {'b', 2}, {'b', 1}},
         'c',
         1},
        {"a first-time source among single holders: the least progress",
         {{'a', 2}, {'b', 1}},
         'c',
         1},
    };
    for (const auto& test_case : cases) {
        std::vector<PlaceHolder> holders;
        for (const Holder& holder : test_case.holders) {
            holders.push_back({source(holder.source), holder.progress});
        }
        EXPECT_EQ(holder_to_displace(holders, source(test_case.newcomer)), test_case.displaced)
            << test_case.description;
    }
}

}  // namespace
}  // namespace vemto::daemon::network
