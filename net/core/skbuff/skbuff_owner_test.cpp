// A sent buffer's send charge given back early, as a reclaim that keeps the buffer does it:
// only where the free would do the same one subtraction and the sock stays.
#include <kernel/irq/irqflags.h>
#include <kernel/ktest.h>
#include <kernel/net/core/skb_hooks.h>
#include <kernel/net/core/skb_owner.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/core/sock_mem.h>
#include <ktest/net_sock_fixture.h>

namespace kernel {

namespace {

int write_spaces;

void
count_write_space(sock *)
{
	write_spaces++;
}

} // namespace

KTEST(skbuff, a_send_charge_is_given_back_early_only_where_the_free_would_just_subtract_it)
{
	enum kind { write_queue_sock, waking_sock, last_unit, receive_charge };
	const struct {
		kind what;
		bool released;
	} cases[] = {
		{write_queue_sock, true},
		{waking_sock, false},	// the free must run its write space
		{last_unit, false},	// the free would free the sock
		{receive_charge, false},
	};
	for (const auto &c : cases) {
		WITH_NET_SOCK(sk);
		sk->write_space = count_write_space;
		if (c.what != waking_sock)
			sock_set_flag(sk, SOCK_USE_WRITE_QUEUE);
		sk_buff *skb = alloc_skb(64, GFP_KERNEL);
		KTEST_ASSERT(skb);
		if (c.what == receive_charge)
			skb_set_owner_r(skb, sk);
		else
			skb_set_owner_w(skb, sk);
		const int charged = atomic_read(&sk->wmem_alloc);
		if (c.what == last_unit)
			atomic_sub_relaxed(1, &sk->wmem_alloc);	// as if the sock had let its unit go
		write_spaces = 0;
		bool released;
		{
			irq_guard irqs_off;
			released = skb_owner_release_irqs_off(skb);
		}
		KTEST_EXPECT_EQ(released, c.released);
		if (c.what == last_unit)
			atomic_add_relaxed(1, &sk->wmem_alloc);
		if (released) {
			KTEST_EXPECT(!skb->sock && !skb->owner_release);
			KTEST_EXPECT_EQ(atomic_read(&sk->wmem_alloc), 1);
		} else {
			KTEST_EXPECT(skb->sock == sk && skb->owner_release);
			KTEST_EXPECT_EQ(atomic_read(&sk->wmem_alloc), charged);
		}
		// The free gives back whatever is left, once: the fixture checks the charges.
		kfree_skb(skb);
		KTEST_EXPECT_EQ(write_spaces, c.what == waking_sock ? 1 : 0);
	}
}

} // namespace kernel
