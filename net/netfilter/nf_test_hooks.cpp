// Test hooks of the test image: each gives the verdict its case set, after the repeats it
// was asked for, and leaves its tag in the trace.
#include <kernel/net/core/skbuff.h>
#include <lib/string.h>

#include "nf_test_components.h"

namespace kernel {

char nf_test_trace[32];
int nf_test_okfn_calls;

namespace {

unsigned trace_length;

u32
nf_test_hook_run(const nf_hook *reg, sk_buff *skb, net_device *, net_device *, nf_okfn)
{
	auto *h = static_cast<nf_test_hook *>(reg->priv);
	h->calls++;
	if (trace_length < sizeof nf_test_trace - 1)
		nf_test_trace[trace_length++] = h->tag;
	if (h->repeats > 0) {
		h->repeats--;
		return NF_REPEAT;
	}
	if ((h->verdict & NF_VERDICT_MASK) == NF_STOLEN)
		h->stolen = skb;
	return h->verdict;
}

} // namespace

void
nf_test_hook_init(nf_test_hook *h, char tag, unsigned hooknum, int priority, u32 verdict)
{
	*h = {};
	h->reg = {.list = {}, .hook = nf_test_hook_run, .owner = nullptr, .priv = h,
		  .pf = NFPROTO_IPV4, .hooknum = hooknum, .priority = priority};
	h->verdict = verdict;
	h->tag = tag;
}

void
nf_test_trace_reset()
{
	memset(nf_test_trace, 0, sizeof nf_test_trace);
	trace_length = 0;
	nf_test_okfn_calls = 0;
}

int
nf_test_okfn(sk_buff *skb)
{
	nf_test_okfn_calls++;
	consume_skb(skb);
	return NF_TEST_OKFN_RESULT;
}

} // namespace kernel
