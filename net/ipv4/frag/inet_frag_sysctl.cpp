// A namespace's threshold settings of a reassembling family: a copy of the family's table per
// namespace, since the thresholds bound each other and each copy points at its own.
#include <kernel/mm/gfp.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/inet/inet_frag.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/sysctl/sysctl.h>

namespace kernel {

namespace {

const int zero = 0;
constexpr unsigned high_entry = 0, low_entry = 1, time_entry = 2;

} // namespace

sysctl_registration *
inet_frags_sysctl_register(net_namespace *net, const char *path, const sysctl_table *table,
			   size_t size, netns_frags *nf)
{
	auto *copy = static_cast<sysctl_table *>(kmemdup(table, size, GFP_KERNEL));
	if (!copy)
		return nullptr;
	copy[high_entry].data = &nf->high_thresh;
	copy[high_entry].extra1 = &nf->low_thresh;
	copy[low_entry].data = &nf->low_thresh;
	copy[low_entry].extra1 = &zero;
	copy[low_entry].extra2 = &nf->high_thresh;
	copy[time_entry].data = &nf->timeout;
	sysctl_registration *hdr = register_net_sysctl(net, path, copy);
	if (!hdr)
		kfree(copy);
	return hdr;
}

void
inet_frags_sysctl_unregister(sysctl_registration *hdr)
{
	const sysctl_table *table = hdr->caller_table;
	unregister_net_sysctl_table(hdr);
	kfree(table);
}

} // namespace kernel
