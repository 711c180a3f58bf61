/*
 * Turns a TaskSignal into display text: the variant names are lowercased once, during constant
 * evaluation, into a fixed table, and each call returns a view into that static table.
 */
#include "vemto_lib/message/task_signal.hpp"

#include "message/descriptions.hpp"

namespace vemto_lib::message {
namespace {

constexpr auto signal_names = record::variants_of<TaskSignal>().names;
// Each variant name must fit in this many characters, since every row of the table is this long.
constexpr std::size_t longest_name = 8;

// The display texts are the variant names in lowercase.
struct LowercaseNames {
    std::array<std::array<char, longest_name>, signal_names.size()> text{};
    std::array<std::size_t, signal_names.size()> size{};
};

constexpr LowercaseNames lowercase_names = [] {
    LowercaseNames out;
    for (std::size_t i = 0; i < signal_names.size(); ++i) {
        for (std::size_t j = 0; j < signal_names[i].size(); ++j) {
            const char c = signal_names[i][j];
            out.text[i][j] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        }
        out.size[i] = signal_names[i].size();
    }
    return out;
}();

}  // namespace

std::string_view format_task_signal(TaskSignal signal) {
    const auto index = static_cast<std::size_t>(signal);
    // A value outside the known variants, such as one cast from an unknown integer, is shown with
    // the SigKill text.
    if (index >= signal_names.size()) {
        return format_task_signal(TaskSignal::SigKill);
    }
    return {lowercase_names.text[index].data(), lowercase_names.size[index]};
}

void write_debug(format::DebugWriter& w, TaskSignal signal) {
    write_described_debug(w, signal);
}

}  // namespace vemto_lib::message
