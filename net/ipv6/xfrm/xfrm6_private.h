// What the IPv6 glue's files share: each table's registration (0 or the registry's error)
// and its undoing.
#pragma once

#include <kernel/net/xfrm/xfrm6.h>

namespace kernel {

[[nodiscard]] int xfrm6_policy_init();
void xfrm6_policy_fini();
[[nodiscard]] int xfrm6_state_init();
void xfrm6_state_fini();
[[nodiscard]] int xfrm6_input_ops_register();
void xfrm6_input_ops_unregister();
[[nodiscard]] int xfrm6_sysctl_init();
void xfrm6_sysctl_fini();
// The state table's size check, exported for its own test.
int xfrm6_output_extract(xfrm_state *x, sk_buff *skb);

} // namespace kernel
