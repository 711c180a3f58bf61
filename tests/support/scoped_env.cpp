/*
 * Keeps each variable's value from before its first change by set or unset; the destructor writes
 * those values back, or removes the variables that did not exist.
 */
#include "support/scoped_env.hpp"

#include <cstdlib>

namespace vemto_test {

ScopedEnv::~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
        if (value) {
            setenv(name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }
}

void ScopedEnv::remember(const std::string& name) {
    // Later calls keep the first record, so repeated sets still restore the value from before the
    // test.
    if (saved_.contains(name)) {
        return;
    }
    const char* value = std::getenv(name.c_str());
    saved_.emplace(name, value ? std::optional<std::string>{value} : std::nullopt);
}

void ScopedEnv::set(const std::string& name, const std::string& value) {
    remember(name);
    setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnv::unset(const std::string& name) {
    remember(name);
    unsetenv(name.c_str());
}

}  // namespace vemto_test
