// The route ioctls of PF_INET6 sockets: SIOCADDRT and SIOCDELRT with the 72-byte record,
// made into a request on the main table and run under RTNL.
#include <kernel/cred/capability.h>
#include <kernel/errno.h>
#include <kernel/net/ipv6/ip6_route.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/uaccess/uaccess.h>
#include <uapi/capability.h>
#include <uapi/net/ipv6_route.h>
#include <uapi/net/sockios.h>

#include "route_internal.h"

namespace kernel {

namespace {

void
request_from_record(const in6_rtmsg *r, net_namespace *net, ipv6_route_request *req)
{
	*req = {};
	req->table = RT6_TABLE_MAIN;
	req->ifindex = r->rtmsg_ifindex;
	req->metric = r->rtmsg_metric;
	req->expires = r->rtmsg_info;
	req->dst_len = r->rtmsg_dst_len;
	req->src_len = r->rtmsg_src_len;
	req->flags = r->rtmsg_flags;
	req->dst = r->rtmsg_dst;
	req->src = r->rtmsg_src;
	req->gateway = r->rtmsg_gateway;
	req->info.net = net;
}

} // namespace

int
ipv6_route_handle_ioctl(net_namespace *net, unsigned cmd, uintptr_t arg)
{
	if (cmd != SIOCADDRT && cmd != SIOCDELRT)
		return -EINVAL;
	if (!ns_capable(net->user_ns, CAP_NET_ADMIN))
		return -EPERM;
	in6_rtmsg record;
	if (copy_from_user(&record, user_ptr<const void>(arg), sizeof(record)))
		return -EFAULT;
	ipv6_route_request req;
	request_from_record(&record, net, &req);
	rtnl_lock();
	const int err = cmd == SIOCADDRT ? ipv6_route_create(&req) : ipv6_route_remove(&req);
	rtnl_unlock();
	return err;
}

} // namespace kernel
