// The IPv4 glue's start, from IPv4's route start-up: the state operations first (types and
// modes join their tables), then the policy and input operations and the namespace block.
#include "xfrm4_private.h"

namespace kernel {

void
xfrm4_glue_init()
{
	xfrm4_namespace_init();
	xfrm4_state_init();
	xfrm4_policy_init();
	xfrm4_protocol_init();
}

} // namespace kernel
