// Small network utilities: the network message rate limit, text-to-address parsers,
// incremental checksum replacement and the one-shot random fill that seeds hashes.
#pragma once

#include <kernel/types.h>

namespace kernel {

struct sk_buff;

// Non-zero when a network message may be printed now ("message_cost" ticks per interval,
// "message_burst" messages in it).
int net_ratelimit();

// An IPv4 address in network order from dotted text, unchecked.
[[nodiscard]] u32 in_aton(const char *text);
// 1 when text (len bytes, or up to its NUL with -1) is an address ending at delim (-1: at
// any other character); the bytes go to dst, the stop position to *end when asked.
int in4_pton(const char *text, int len, u8 *dst, int delim, const char **end);
int in6_pton(const char *text, int len, u8 *dst, int delim, const char **end);

// Updates a transport checksum after a 4- or 16-byte field changed (RFC 1624).
void inet_proto_csum_replace4(u16 *sum, sk_buff *skb, u32 from, u32 to, bool pseudohdr);
void inet_proto_csum_replace16(u16 *sum, sk_buff *skb, const u32 *from, const u32 *to,
			       bool pseudohdr);

// Fills buf once from the kernel generator: true when this call did. *pending drops to 0
// then, so callers test it inline and skip the call afterwards.
bool __net_get_random_once(void *buf, unsigned nbytes, bool *done, int *pending);

#define net_get_random_once(buf, nbytes)                                                    \
	({                                                                                  \
		static bool ___done;                                                        \
		static int ___pending = 1;                                                  \
		bool ___filled = false;                                                     \
		if (__atomic_load_n(&___pending, __ATOMIC_ACQUIRE) > 0)                     \
			___filled = ::kernel::__net_get_random_once(buf, nbytes, &___done,  \
								    &___pending);           \
		___filled;                                                                  \
	})

} // namespace kernel
