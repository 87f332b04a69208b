// What IPv4 routing relies on that is not built yet: multicast group membership.
//
// Absent means: the host is a member of no multicast group, so a multicast packet is for
// this host only where the route decision accepts it without membership.
#include "route_internal.h"

namespace kernel {

bool
in_dev_mc_check(in_device *, u32, u32, u8)
{
	return false;
}

} // namespace kernel
