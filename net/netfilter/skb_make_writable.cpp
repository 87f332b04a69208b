// Making the first bytes of a packet private and linear before a hook rewrites them.
#include <kernel/net/netfilter/netfilter.h>
#include <kernel/net/core/skbuff.h>

namespace kernel {

namespace {

// A clone may write the header part it owns alone: up to writable_header_len from head.
bool
skb_clone_writable(const sk_buff *skb, unsigned len)
{
	return !skb_header_cloned(skb) && skb_headroom(skb) + len <= skb->writable_header_len;
}

} // namespace

int
skb_make_writable(sk_buff *skb, unsigned len)
{
	if (len > skb->len)
		return 0;
	const unsigned linear = skb_headlen(skb);
	if (len <= linear && (!skb_cloned(skb) || skb_clone_writable(skb, len)))
		return 1;
	const unsigned pull = len <= linear ? 0 : len - linear;
	return __pskb_pull_tail(skb, static_cast<int>(pull)) ? 1 : 0;
}

} // namespace kernel
