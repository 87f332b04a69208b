// Multicast routing has no table here: a route query for a multicast flow finds none.
#include <kernel/errno.h>
#include <kernel/net/mroute/mroute.h>

namespace kernel {

int
ipmr_route_query(sk_buff *, rtmsg *, u32, u32, u32, bool)
{
	return -ENOENT;
}

} // namespace kernel
