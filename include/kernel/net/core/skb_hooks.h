// What socket buffers hold of other layers: a destination entry (dst.h), an IPsec path
// (net/xfrm), a connection-tracking object (net/netfilter) and a sock's write charge
// (sock_mem.cpp).
#pragma once

#include <kernel/net/core/dst.h>
#include <kernel/net/core/skbuff.h>

namespace kernel {

// dst_hold and dst_release are dst.h's, in line.

// The last reference of an IPsec path or of a connection went.
void __secpath_destroy(skb_counted *path);
void nf_conntrack_destroy(skb_counted *conntrack);

// The buffer lets go of the IPsec path it came by (once nothing on its way reads it again).
inline void
skb_secpath_drop(sk_buff *skb)
{
	skb_counted *path = skb->ipsec_path;
	if (!path)
		return;
	skb->ipsec_path = nullptr;
	if (atomic_dec_and_test(&path->refs))
		__secpath_destroy(path);
}

// Charges the buffer to the sock for writing (its owner_release gives the charge back).
void skb_set_owner_w(sk_buff *skb, struct sock *sk);

} // namespace kernel
