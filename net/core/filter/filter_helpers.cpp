// The functions converted classic programs call for the ancillary loads that are more than
// a field: netlink attribute searches, the payload offset, the processor and a random word.
#include <kernel/net/core/flow_dissector.h>
#include <kernel/net/core/skbuff.h>
#include <lib/netlink.h>
#include <lib/prandom.h>

#include "filter_internal.h"

namespace kernel {

namespace {

sk_buff *
skb_of(u64 ctx)
{
	return reinterpret_cast<sk_buff *>(uintptr_t(ctx));
}

// Whether attributes can be searched from offset a: a linear buffer of at least one header.
bool
nlattr_searchable(const sk_buff *skb, u64 a)
{
	if (skb_is_nonlinear(skb) || skb->len < sizeof(netlink_attr))
		return false;
	return a <= u64(skb->len) - sizeof(netlink_attr);
}

} // namespace

u64
bpf_helper_nlattr(u64 ctx, u64 a, u64 x, u64, u64)
{
	sk_buff *skb = skb_of(ctx);
	if (!nlattr_searchable(skb, a))
		return 0;
	const auto *head = reinterpret_cast<const netlink_attr *>(skb->data + a);
	const netlink_attr *nla = nla_find(head, int(skb->len - a), int(u32(x)));
	return nla ? u64(reinterpret_cast<const u8 *>(nla) - skb->data) : 0;
}

u64
bpf_helper_nlattr_nest(u64 ctx, u64 a, u64 x, u64, u64)
{
	sk_buff *skb = skb_of(ctx);
	if (!nlattr_searchable(skb, a))
		return 0;
	const auto *nest = reinterpret_cast<const netlink_attr *>(skb->data + a);
	if (nest->nla_len > skb->len - a || nest->nla_len < sizeof(netlink_attr))
		return 0;
	const netlink_attr *nla = nla_find(nest + 1, int(nest->nla_len - sizeof(netlink_attr)),
					   int(u32(x)));
	return nla ? u64(reinterpret_cast<const u8 *>(nla) - skb->data) : 0;
}

u64
bpf_helper_payload_offset(u64 ctx, u64, u64, u64, u64)
{
	return skb_payload_offset(skb_of(ctx));
}

u64
bpf_helper_cpu_id(u64, u64, u64, u64, u64)
{
	return 0;
}

u64
bpf_helper_random(u64, u64, u64, u64, u64)
{
	return prandom_u32();
}

} // namespace kernel
