// The network message rate limit, the unchecked dotted-quad reader, incremental checksum
// replacement and the one-shot random fill.
#include <kernel/checksum.h>
#include <kernel/irq/irqflags.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/net_utils.h>
#include <kernel/net/core/skbuff.h>
#include <lib/ratelimit.h>
#include <kernel/random.h>
#include <lib/byteorder.h>

namespace kernel {

namespace {

rate_limit_state net_message_limit = {
	.interval = DEFAULT_RATELIMIT_INTERVAL,
	.burst = DEFAULT_RATELIMIT_BURST,
	.printed = 0,
	.missed = 0,
	.begin = 0,
};

// One's-complement sum of the old field's complement and the new field into sum.
u32
csum_replace_diff(const u32 *from, const u32 *to, unsigned words, u32 sum)
{
	u32 diff[8];
	for (unsigned i = 0; i < words; i++) {
		diff[i] = ~from[i];
		diff[words + i] = to[i];
	}
	return csum_partial(diff, 8 * words, sum);
}

void
csum_replace(u16 *sum, sk_buff *skb, const u32 *from, const u32 *to, unsigned words,
	     bool pseudohdr)
{
	if (skb->ip_summed != CSUM_PARTIAL) {
		*sum = csum_fold(csum_replace_diff(from, to, words, ~static_cast<u32>(*sum)));
		if (skb->ip_summed == CSUM_COMPLETE && pseudohdr)
			skb->csum = ~csum_replace_diff(from, to, words, ~skb->csum);
	} else if (pseudohdr) {
		*sum = static_cast<u16>(~csum_fold(csum_replace_diff(from, to, words, *sum)));
	}
}

} // namespace

int
net_ratelimit()
{
	// The settings may change at any time; the limiter reads them per call.
	net_message_limit.interval = net_msg_cost;
	net_message_limit.burst = net_msg_burst;
	return ___ratelimit(&net_message_limit, "net_ratelimit");
}

u32
in_aton(const char *text)
{
	u32 result = 0;
	for (int i = 0; i < 4; i++) {
		result <<= 8;
		if (*text != '\0') {
			u32 value = 0;
			while (*text != '\0' && *text != '.' && *text != '\n') {
				value = value * 10 + static_cast<u32>(*text - '0');
				text++;
			}
			result |= value;
			if (*text != '\0')
				text++;
		}
	}
	return cpu_to_be32(result);
}

void
inet_proto_csum_replace4(u16 *sum, sk_buff *skb, u32 from, u32 to, bool pseudohdr)
{
	csum_replace(sum, skb, &from, &to, 1, pseudohdr);
}

void
inet_proto_csum_replace16(u16 *sum, sk_buff *skb, const u32 *from, const u32 *to,
			  bool pseudohdr)
{
	csum_replace(sum, skb, from, to, 4, pseudohdr);
}

// The switch goes down at once: with no code patching behind it there is nothing that
// would have to wait for a work item.
bool
__net_get_random_once(void *buf, unsigned nbytes, bool *done, int *pending)
{
	{
		irq_guard guard;
		if (*done)
			return false;
		get_random_bytes(buf, nbytes);
		*done = true;
	}
	__atomic_fetch_sub(pending, 1, __ATOMIC_RELEASE);
	return true;
}

} // namespace kernel
