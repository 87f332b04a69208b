// The netfilter hook lists, all empty: no packet under test meets a hook.
#include <kernel/net/netfilter/netfilter.h>

#include "fuzz.h"

namespace kernel {

list_link nf_hooks[NFPROTO_NUMPROTO][NF_MAX_HOOKS];

namespace {

const bool hooks_empty = [] {
	for (auto &family : nf_hooks)
		for (list_link &head : family)
			head.next = head.prev = &head;
	return true;
}();

} // namespace

int
nf_hook_slow(u8, unsigned, sk_buff *, net_device *, net_device *, nf_okfn, int)
{
	fuzz::fail("no hook is registered");
}

int
nf_hook_walk(u8, unsigned, sk_buff *, net_device *, net_device *, nf_okfn)
{
	fuzz::fail("no hook is registered");
}

int
nf_hook_verdict(list_link *, list_link *, sk_buff *, const nf_hook_state *, u32)
{
	fuzz::fail("no hook is registered");
}

} // namespace kernel
