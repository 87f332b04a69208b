// The two operations a connection-tracking component installs: giving a derived packet
// (a reply, a fragment) the tracking of its origin, and destroying a tracking record at its
// last reference. None is built in, so no packet carries a record until one installs both.
#include <kernel/locking/rcupdate.h>
#include <kernel/net/netfilter/netfilter.h>
#include <kernel/net/core/skb_hooks.h>
#include <kernel/net/core/skbuff.h>

namespace kernel {

void (*nf_ct_attach_hook)(sk_buff *nskb, const sk_buff *skb);
void (*nf_ct_destroy)(skb_counted *conntrack);

void
nf_ct_attach(sk_buff *nskb, const sk_buff *skb)
{
	if (!skb->conntrack_ref)
		return;
	if (auto attach = rcu_dereference(nf_ct_attach_hook))
		attach(nskb, skb);
}

void
nf_conntrack_destroy(skb_counted *conntrack)
{
	// Only the component attaches records, and it installs the operation first.
	if (auto destroy = rcu_dereference(nf_ct_destroy))
		destroy(conntrack);
}

} // namespace kernel
