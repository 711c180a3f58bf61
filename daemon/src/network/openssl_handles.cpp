#include "network/openssl_handles.hpp"

#include <openssl/err.h>

#include <array>

namespace vemto::daemon::network {

std::string take_openssl_error(std::string_view fallback) {
    // The earliest queued error is the root cause; later entries only add call-site context.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) {
        return std::string(fallback);
    }
    std::array<char, 256> text{};
    ERR_error_string_n(code, text.data(), text.size());
    return text.data();
}

}  // namespace vemto::daemon::network
