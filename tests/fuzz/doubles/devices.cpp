// The one network device, index 2, that received frames come in on.
#include <kernel/net/dev/netdevice.h>

#include "fuzz.h"

namespace fuzz {

kernel::net_device *
device()
{
	static kernel::net_device dev = [] {
		kernel::net_device d{};
		d.ifindex = 2;
		return d;
	}();
	return &dev;
}

} // namespace fuzz

namespace kernel {

net_device *
dev_get_by_index_rcu(net_namespace *, int ifindex)
{
	return ifindex == fuzz::device()->ifindex ? fuzz::device() : nullptr;
}

} // namespace kernel
