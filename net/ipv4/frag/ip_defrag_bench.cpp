// The cost of holding incomplete packets: 1024 first fragments of full-sized (1500-byte)
// packets, each of its own packet, queued for reassembly; the instructions per queued
// fragment, and the bytes the namespace then holds, reported beside them. The queues are
// evicted after the measured part.
#include <kernel/irq/bottom_half.h>
#include <kernel/kbench.h>
#include <kernel/mm/slab/slab_state.h>
#include <kernel/net/inet/inet_frag.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/printk/printk.h>

#include "frag_internal.h"
#include "frag_test_link.h"

namespace kernel {

namespace {

constexpr u32 chains = 1024;

} // namespace

KBENCH(ipv4_reassembly_first_fragment_queued_of_1024_chains, "chain")
{
	if (!slab_allocator_ready())
		return 0;
	frag_test::link_fixture link;
	if (!link.ok)
		return 0;
	static sk_buff *skbs[chains];
	u32 made = 0;
	while (made < chains) {
		skbs[made] = frag_test::received_fragment(
			link.dev, {0, 1480, true, 0, false, static_cast<u16>(made + 1)});
		if (!skbs[made])
			break;
		made++;
	}
	netns_frags *nf = &init_net.ipv4.frags;
	kbench_setup_done();
	local_bh_disable();
	for (u32 i = 0; i < made; i++)
		(void)ip_defrag(skbs[i], IP_DEFRAG_LOCAL_DELIVER);
	local_bh_enable();
	kbench_teardown_begins();
	// Well below 4 GiB: the 32-bit division needs no 64-bit helper.
	const u32 held = static_cast<u32>(nf->mem);
	printk(KERN_INFO "bench ipv4_reassembly_1024_chains %u bytes held, %u per chain "
			 "(high threshold %d)\n",
	       held, made ? held / made : 0, nf->high_thresh);
	const int low = nf->low_thresh;
	inet_frags_exit_net(nf, &ip4_frags);
	nf->low_thresh = low;
	return made;
}

} // namespace kernel
