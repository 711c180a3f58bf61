/*
 * Stops compilation when the protocol version text is empty.
 */
#include "vemto_lib/version.hpp"

static_assert(!vemto_lib::protocol_version.empty());
