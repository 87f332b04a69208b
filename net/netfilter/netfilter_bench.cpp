// The cost of a hook point per packet: what NF_HOOK adds to calling the continuation
// directly, at each IPv4 hook point, with no hook registered and with one hook that
// accepts. The packets are those of the loopback path (on "lo", made before the measured
// loops); each figure is the least of three runs, so that a tick landing in one run does
// not count. The case's own line is the direct call of the continuation.
#include <asm/mipsregs.h>
#include <kernel/kbench.h>
#include <kernel/mm/slab/slab_state.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/netfilter/netfilter.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/printk/printk.h>
#include <lib/string.h>

namespace kernel {

namespace {

constexpr u32 burst = 256;
sk_buff *packets[burst];
u32 passed;

// Out of line, as the rest of a protocol's path is: the direct loop then costs what the
// hook point's loop does apart from the hook point itself.
[[gnu::noinline]] int
bench_okfn(sk_buff *)
{
	passed++;
	return 0;
}

u32
bench_accept(const nf_hook *, sk_buff *, net_device *, net_device *, nf_okfn)
{
	return NF_ACCEPT;
}

// Instructions for the burst: directly, or through the hook point (in the device for the
// points before routing, out for those after).
u32
burst_cost(int hook)
{
	net_device *lo = init_net.loopback_dev;
	u32 best = ~0u;
	for (int run = 0; run < 3; run++) {
		const u32 start = read_c0_count();
		if (hook < 0) {
			for (u32 i = 0; i < burst; i++)
				(void)bench_okfn(packets[i]);
		} else {
			net_device *in = hook <= int(NF_INET_LOCAL_IN) ? lo : nullptr;
			net_device *out = hook >= int(NF_INET_FORWARD) ? lo : nullptr;
			for (u32 i = 0; i < burst; i++)
				(void)NF_HOOK(NFPROTO_IPV4, unsigned(hook), packets[i], in, out, bench_okfn);
		}
		const u32 cost = (read_c0_count() - start) * 2;
		if (cost < best)
			best = cost;
	}
	return best;
}

void
report_extra(const char *point, const char *hooks, u32 cost, u32 direct)
{
	printk(KERN_INFO "bench netfilter_hooks %s %s %u extra instructions per packet\n", point,
	       hooks, (cost > direct ? cost - direct : 0) / burst);
}

} // namespace

KBENCH(netfilter_hooks_direct_continuation, "packet")
{
	if (!slab_allocator_ready() || !init_net.loopback_dev)
		return 0;
	u32 made = 0;
	while (made < burst && (packets[made] = alloc_skb(64, GFP_KERNEL))) {
		memset(skb_put(packets[made], 64), 0, 64);
		packets[made]->dev = init_net.loopback_dev;
		made++;
	}
	if (made == burst) {
		const char *const points[NF_INET_NUMHOOKS] = {"pre_routing", "local_in", "forward",
							      "local_out", "post_routing"};
		const u32 direct = burst_cost(-1);
		for (unsigned hook = 0; hook < NF_INET_NUMHOOKS; hook++) {
			report_extra(points[hook], "empty", burst_cost(int(hook)), direct);
			nf_hook accept = {.list = {}, .hook = bench_accept, .owner = nullptr,
					  .priv = nullptr, .pf = NFPROTO_IPV4, .hooknum = hook,
					  .priority = 0};
			if (nf_register_hook(&accept) == 0) {
				report_extra(points[hook], "one_accepting_hook", burst_cost(int(hook)),
					     direct);
				nf_unregister_hook(&accept);
			}
		}
		kbench_setup_done();
		for (u32 i = 0; i < burst; i++)
			(void)bench_okfn(packets[i]);
		kbench_teardown_begins();
	}
	for (u32 i = 0; i < made; i++)
		kfree_skb(packets[i]);
	return made == burst ? burst : 0;
}

} // namespace kernel
