// Routing netlink around the request handlers: registration records each family's doit
// handler for the fuzzer to call, RTNL counts as held, and a notification is handed to the
// fuzzer's check (fuzz::rtnl_notified) and then freed.
#include <kernel/net/netlink/rtnetlink.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/net/core/skbuff.h>
#include <uapi/netlink/rtnetlink.h>
#include <uapi/net/sockaddr.h>

#include <cstdio>
#include <cstdlib>

#include "fuzz.h"

namespace {

kernel::rtnl_doit_func doits[2][kernel::RTM_NR_MSGTYPES];	// AF_UNSPEC, AF_INET

} // namespace

namespace fuzz {

void (*rtnl_notified)(const kernel::sk_buff *skb, unsigned group);
int rtnl_errors;

kernel::rtnl_doit_func
rtnl_doit(int family, int msgtype)
{
	if ((family != kernel::AF_UNSPEC && family != kernel::AF_INET) ||
	    msgtype < kernel::RTM_BASE || msgtype > kernel::RTM_MAX)
		return nullptr;
	return doits[family == kernel::AF_INET][msgtype - kernel::RTM_BASE];
}

} // namespace fuzz

namespace kernel {

void
rtnl_register(int family, int msgtype, rtnl_doit_func doit, rtnl_dumpit_func, rtnl_calcit_func)
{
	if ((family == AF_UNSPEC || family == AF_INET) && msgtype >= RTM_BASE && msgtype <= RTM_MAX)
		doits[family == AF_INET][msgtype - RTM_BASE] = doit;
}

bool
rtnl_is_locked()
{
	return true;
}

void
rtnl_assert_failed(const char *file, int line)
{
	std::fprintf(stderr, "fuzz: RTNL not held at %s:%d\n", file, line);
	std::abort();
}

void
rtnl_notify(sk_buff *skb, net_namespace *, u32, u32 group, const nlmsghdr *, gfp_t)
{
	if (fuzz::rtnl_notified)
		fuzz::rtnl_notified(skb, group);
	kfree_skb(skb);
}

void
rtnl_set_sk_err(net_namespace *, u32, int)
{
	fuzz::rtnl_errors++;
}

} // namespace kernel
