// Helpers the receive side shares between the fixed header and the extension headers.
#pragma once

#include <kernel/net/core/dst.h>
#include <kernel/net/ipv6/ipv6_device.h>
#include <kernel/net/core/skbuff.h>

namespace kernel {

// The IPv6 device a received packet counts into: its input route's, else the receiving
// device's; null when the device has no IPv6 state.
inline inet6_device *
ip6_rcv_idev(const sk_buff *skb)
{
	const dst *d = skb_dst(skb);
	return __in6_dev_get(d && d->dev ? d->dev : skb->dev);
}

// Cuts a received packet to len bytes, dropping a complete hardware checksum that would
// no longer match: 0 or -ENOMEM.
inline int
ip6_trim_to(sk_buff *skb, unsigned len)
{
	if (len >= skb->len)
		return 0;
	if (skb->ip_summed == CSUM_COMPLETE)
		skb->ip_summed = CSUM_NONE;
	return pskb_trim(skb, len);
}

} // namespace kernel
