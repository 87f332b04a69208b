// A sent buffer's owner released early, by a transmit reclaim that keeps the buffer for a
// later receive copy instead of freeing it. In line for the reclaim, which runs with
// interrupts off for every frame it reclaims.
#pragma once

#include <kernel/net/core/skbuff.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/core/sock_mem.h>
#include <lib/atomic.h>

namespace kernel {

// Gives a sent buffer's send charge back to its sock as its free would, where that is one
// subtraction which leaves the sock alive (sock_wfree on a sock that leaves write space to
// its protocol, not its last unit), and clears the owner: true when it did so. Otherwise
// (any other owner, or none) nothing changes. Interrupts off.
[[gnu::always_inline, nodiscard]] inline bool
skb_owner_release_irqs_off(sk_buff *skb)
{
	// Such a sock's sock_wfree is the subtraction and the free of the sock when it takes
	// the last unit; that free is the ordinary release's to do, in the softirq. Short of
	// it, the charge is a count that orders nothing else.
	if (skb->owner_release != sock_wfree || !sock_flag(skb->sock, SOCK_USE_WRITE_QUEUE))
		return false;
	const int len = static_cast<int>(skb->mem_size);
	atomic_t *charged = &skb->sock->wmem_alloc;
	int held = atomic_read(charged);
	do {
		if (held <= len)
			return false;
	} while (!__atomic_compare_exchange_n(&charged->counter, &held, held - len, true,
					      __ATOMIC_RELAXED, __ATOMIC_RELAXED));
	skb->sock = nullptr;
	skb->owner_release = nullptr;
	return true;
}

} // namespace kernel
