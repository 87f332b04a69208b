// What the families' bundle entry operations and output steps share: collection against
// the threshold of the family's entries, the path-MTU and redirect news handed to the
// route beneath the bundle, the last output step of a state's outer mode and the glue's
// walk over registered netfilter hooks.
#include <kernel/errno.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/netfilter/netfilter.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/xfrm/xfrm.h>
#include <kernel/net/xfrm/xfrm_bundle.h>
#include <kernel/net/xfrm/xfrm_family.h>

namespace kernel {

int
xfrm_bundle_gc(dst_operations *ops)
{
	xfrm_net *net = &init_net.xfrm;	// the one namespace's bundle operations
	xfrm_policy_afinfo *a = xfrm_policy_ops_for_family(ops->family);
	if (a && a->garbage_collect)
		a->garbage_collect(net);
	return ops->entries > 2 * static_cast<u64>(ops->gc_thresh);
}

void
xfrm_bundle_update_pmtu(dst *d, sock *sk, sk_buff *skb, u32 mtu)
{
	dst *path = d->path;
	if (path->ops->update_pmtu)
		path->ops->update_pmtu(path, sk, skb, mtu);
}

void
xfrm_bundle_redirect(dst *d, sock *sk, sk_buff *skb)
{
	dst *path = d->path;
	if (path->ops->redirect)
		path->ops->redirect(path, sk, skb);
}

int
xfrm_outer_output_unsupported(sk_buff *skb)
{
	kfree_skb(skb);
	return -EAFNOSUPPORT;
}

} // namespace kernel
