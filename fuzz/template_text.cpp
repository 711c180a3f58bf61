// The double-brace templates of the configuration (the shell command and the callback): the
// input is the template, rendered against a context shaped like the daemon's.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.hpp"
#include "templating/template.hpp"

namespace {

using vemto::daemon::templating::TemplateArray;
using vemto::daemon::templating::TemplateObject;
using vemto::daemon::templating::TemplateValue;

// Built once on first call and reused by every run; it holds each kind of value, null, bool,
// integer, double, text, array and object, nested ones included, so paths, each blocks and helpers
// meet all of them.
const TemplateValue& context() {
    static const TemplateValue value(TemplateObject{
        {"vemto_command_string", "make test"},
        {"id", std::int64_t{42}},
        {"command", "echo 'hi' \"there\""},
        {"path", "/home/user/project"},
        {"result", "Success"},
        {"exit_code", nullptr},
        {"group", "default"},
        {"priority", -3},
        {"ratio", 0.5},
        {"stashed", false},
        {"dependencies", TemplateArray{1, 2, 3}},
        {"envs", TemplateObject{{"PATH", "/usr/bin"}, {"EMPTY", ""}}},
        {"output", TemplateArray{"line one", "", TemplateObject{{"nested", true}}}},
    });
    return value;
}

}  // namespace

// Logging is off for every run, since only crashes and aborts count as findings.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vemto_fuzz::silence_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view source(reinterpret_cast<const char*>(data), size);
    (void)vemto::daemon::templating::render_template(source, context());
    return 0;
}
