// The slot of the ICMPv6 error sender: the packet paths report errors through it, so that
// they need not wait for ICMPv6 to be started (or built) to be started themselves.
#include <kernel/errno.h>
#include <kernel/net/dev/dev_rx.h>
#include <kernel/net/ipv6/ipv6_icmp.h>
#include <kernel/net/core/skbuff.h>
#include <lib/atomic.h>

namespace kernel {

namespace {

icmpv6_error_sender error_sender;

} // namespace

int
inet6_register_icmp_sender(icmpv6_error_sender fn)
{
	icmpv6_error_sender none = nullptr;
	return cmpxchg(&error_sender, none, fn) ? -EBUSY : 0;
}

int
inet6_unregister_icmp_sender(icmpv6_error_sender fn)
{
	icmpv6_error_sender none = nullptr;
	const int ret = cmpxchg(&error_sender, fn, none) == fn ? 0 : -EINVAL;
	synchronize_net();
	return ret;
}

void
icmpv6_send(sk_buff *skb, u8 type, u8 code, u32 info)
{
	if (icmpv6_error_sender fn = __atomic_load_n(&error_sender, __ATOMIC_ACQUIRE))
		fn(skb, type, code, info);
}

void
icmpv6_param_prob(sk_buff *skb, u8 code, int pos)
{
	icmpv6_send(skb, ICMPV6_PARAMPROB, code, static_cast<u32>(pos));
	kfree_skb(skb);
}

} // namespace kernel
