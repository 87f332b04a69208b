// The IPv6 glue's start, from IPv6's routing start-up: the policy operations (which
// complete the bundle entries' operations), the state operations (types and modes join
// their tables), the input operations, then net/ipv6/xfrm6_gc_thresh. A failure undoes
// what was registered, in reverse.
#include "xfrm6_private.h"

namespace kernel {

int
xfrm6_glue_init()
{
	int err = xfrm6_policy_init();
	if (err)
		return err;
	err = xfrm6_state_init();
	if (err)
		goto out_policy;
	err = xfrm6_input_ops_register();
	if (err)
		goto out_state;
	err = xfrm6_sysctl_init();
	if (err)
		goto out_input;
	return 0;
out_input:
	xfrm6_input_ops_unregister();
out_state:
	xfrm6_state_fini();
out_policy:
	xfrm6_policy_fini();
	return err;
}

void
xfrm6_cleanup()
{
	xfrm6_sysctl_fini();
	xfrm6_input_ops_unregister();
	xfrm6_policy_fini();
	xfrm6_state_fini();
}

} // namespace kernel
