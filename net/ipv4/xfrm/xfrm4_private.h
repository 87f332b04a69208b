// What the IPv4 glue's files share.
#pragma once

#include <kernel/net/xfrm/xfrm4.h>

namespace kernel {

void xfrm4_policy_init();
void xfrm4_state_init();
void xfrm4_protocol_init();
void xfrm4_sysctl_init();

} // namespace kernel
