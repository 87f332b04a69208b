// The kernel-object event protocol: one kernel socket with one group that anybody may join,
// made at the "postcore" level, through which every uevent is broadcast as one datagram
// (no netlink header) to group 1. Events before the socket exists reach nobody.
#include <kernel/errno.h>
#include <kernel/init/initcall.h>
#include <kernel/net/core/net.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/printk/printk.h>
#include <lib/compiler.h>
#include <lib/string.h>

#include "netlink_internal.h"

namespace kernel {

namespace {

sock *uevent_sock;

__init int
uevent_socket_create()
{
	netlink_kernel_config cfg = {};
	cfg.groups = 1;
	cfg.flags = NL_CFG_F_NONROOT_RECV;
	uevent_sock = netlink_kernel_create(&init_net, NETLINK_KOBJECT_UEVENT, &cfg);
	if (!uevent_sock) {
		printk(KERN_ERR "kobject_uevent: unable to create netlink socket!\n");
		return -ENODEV;
	}
	return 0;
}

postcore_initcall(uevent_socket_create);

} // namespace

bool
uevent_netlink_has_listeners()
{
	return uevent_sock && netlink_has_listeners(uevent_sock, 1);
}

int
uevent_netlink_broadcast(kobject *, const char *datagram, size_t length)
{
	if (!uevent_sock)
		return -ESRCH;
	sk_buff *skb = alloc_skb(static_cast<unsigned>(length), GFP_KERNEL);
	if (!skb)
		return -ENOMEM;
	memcpy(skb_put(skb, static_cast<unsigned>(length)), datagram, length);
	*NETLINK_CB(skb) = {};
	NETLINK_CB(skb)->dst_group = 1;
	return netlink_broadcast(uevent_sock, skb, 0, 1, GFP_KERNEL);
}

} // namespace kernel
