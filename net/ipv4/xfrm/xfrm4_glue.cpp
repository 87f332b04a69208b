// The IPv4 glue's start, from IPv4's route start-up after the framework's: the state
// operations first (types and modes join their tables), then the policy and input
// operations.
#include <kernel/printk/panic.h>
#include <lib/compiler.h>
#include <kernel/net/xfrm/xfrm_input.h>

#include "xfrm4_private.h"

namespace kernel {

__init void
xfrm4_glue_init()
{
	if (xfrm_secpath_init())
		panic("IPsec: no memory for the security paths\n");
	xfrm4_state_init();
	xfrm4_policy_init();
	xfrm4_protocol_init();
	xfrm4_sysctl_init();
}

} // namespace kernel
