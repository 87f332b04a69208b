// What the framework's own files share: per-namespace set-up of each database.
#pragma once

#include <kernel/net/xfrm.h>

namespace kernel {

int xfrm_policy_net_init(xfrm_net *net);
void xfrm_policy_net_fini(xfrm_net *net);
int xfrm_state_net_init(xfrm_net *net);
void xfrm_state_net_fini(xfrm_net *net);

} // namespace kernel
