// Each access of the cases in forgets.cpp, made as the locks require: this file must build.
#include <kernel/net/core/sock.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/rtnl_lock.h>

namespace kernel {

int
read_buffer_size(sock *sk)
{
	sock_guard owned(sk);
	return sk->rcvbuf;
}

unsigned
read_promiscuity(net_device *dev)
{
	rtnl_guard rtnl;
	return dev->promiscuity;
}

int
count_promiscuous(net_device *dev)
{
	rtnl_guard rtnl;
	return dev_set_promiscuity(dev, 1);
}

void
unregister_unlocked(net_device *dev)
{
	unregister_netdev(dev);
}

} // namespace kernel
