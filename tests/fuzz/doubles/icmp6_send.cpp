// ICMPv6 errors are recorded in the same place as ICMP ones, not sent; a Parameter Problem
// frees the packet it answers, as the real one does.
#include <kernel/net/ipv6/ipv6_icmp.h>
#include <kernel/net/core/skbuff.h>

#include "fuzz.h"

namespace kernel {

void
icmpv6_send(sk_buff *, u8 type, u8 code, u32 info)
{
	fuzz::last_icmp = {type, code, info};
	fuzz::icmp_errors++;
}

void
icmpv6_param_prob(sk_buff *skb, u8 code, int pos)
{
	icmpv6_send(skb, ICMPV6_PARAMPROB, code, u32(pos));
	kfree_skb(skb);
}

} // namespace kernel
