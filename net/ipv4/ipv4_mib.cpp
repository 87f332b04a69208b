// The namespace's IPv4 statistics blocks: allocated at namespace creation, freed at its
// exit, read back folded (one copy on this single-processor system).
#include <kernel/errno.h>
#include <kernel/irq/irqflags.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/ipv4/ipv4_mib.h>
#include <kernel/net/core/net_namespace.h>

namespace kernel {

namespace {

// The RFC 2012 constants the TCP block starts with.
void
tcp_block_constants(u32 *tcp)
{
	tcp[1] = 1;			// tcpRtoAlgorithm: other
	tcp[2] = 200;			// tcpRtoMin, ms
	tcp[3] = 120000;		// tcpRtoMax, ms
	tcp[4] = static_cast<u32>(-1);	// tcpMaxConn: dynamic
}

int
ipv4_mibs_init(net_namespace *net)
{
	auto *mib = static_cast<ipv4_mib *>(kzalloc(sizeof(ipv4_mib), GFP_KERNEL));
	if (!mib)
		return -ENOMEM;
	tcp_block_constants(mib->tcp);
	net->mib = mib;
	return 0;
}

void
ipv4_mibs_exit(net_namespace *net)
{
	kfree(net->mib);
	net->mib = nullptr;
}

} // namespace

pernet_ops ipv4_mib_ops = {
	.init = ipv4_mibs_init,
	.exit = ipv4_mibs_exit,
};

u32
snmp_fold_field(const u32 *block, unsigned index)
{
	return block[index];
}

u64
snmp_fold_field64(const u64 *block, unsigned index)
{
	irq_guard guard;
	return block[index];
}

} // namespace kernel
