// The network layer's socket buffers are not built yet. A subsystem not built yet has one
// strong stub file that says what absent means; the real subsystem replaces it in the build
// when it lands; no weak symbols outside linker-section symbols and architecture hooks.
//
// Absent means: a socket buffer is no more than the record the library sees, one linear
// area without pages, so extending it only moves the tail (the caller checked the room).
#include <kernel/net/skbuff.h>

namespace kernel {

u8 *
skb_put(sk_buff *skb, unsigned int len)
{
	u8 *old_tail = skb->tail;
	skb->tail += len;
	return old_tail;
}

} // namespace kernel
