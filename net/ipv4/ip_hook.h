// An IPv4 hook point whose walk over the registered hooks is out of line: with nothing
// registered a path pays the empty-list check and the continuation's call, and keeps the
// small frame that the inline walk's loop would enlarge for every packet.
#pragma once

#include <kernel/net/netfilter.h>
#include <uapi/netfilter.h>

namespace kernel {

// The walk and then okfn, as NF_HOOK does them.
[[gnu::noinline]] int ipv4_hook_walk(unsigned hook, sk_buff *skb, net_device *in,
				     net_device *out, nf_okfn okfn);

// NF_HOOK of family 2: okfn's result, or what the hooks made of the packet.
[[gnu::always_inline]] inline int
ipv4_hook(unsigned hook, sk_buff *skb, net_device *in, net_device *out, nf_okfn okfn)
{
	if (list_empty(&nf_hooks[NFPROTO_IPV4][hook]))
		return okfn(skb);
	return ipv4_hook_walk(hook, skb, in, out, okfn);
}

} // namespace kernel
