// Ethernet addresses from text.
#pragma once

#include <lib/types.h>
#include <uapi/net/if_ether.h>

namespace kernel {

// "xx:xx:xx:xx:xx:xx" (hex digits of either case) into mac; text past the 17th character is
// ignored. False, with mac untouched, for anything else.
[[nodiscard]] bool mac_pton(const char *s, u8 *mac);

} // namespace kernel
