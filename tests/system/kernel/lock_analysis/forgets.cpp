// The cases of holds.cpp with the lock forgotten or held where it must not be: each
// function here must fail the build with the diagnostic lock_analysis.py expects of it.
#include <kernel/net/core/sock.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/rtnl_lock.h>

namespace kernel {

int
read_buffer_size(sock *sk)
{
	return sk->rcvbuf;
}

unsigned
read_promiscuity(net_device *dev)
{
	return dev->promiscuity;
}

int
count_promiscuous(net_device *dev)
{
	return dev_set_promiscuity(dev, 1);
}

void
unregister_unlocked(net_device *dev)
{
	rtnl_guard rtnl;
	unregister_netdev(dev);
}

} // namespace kernel
