// Socket buffers: the plain extension of the linear area; the caller checked the room.
#include <kernel/net/skbuff.h>

namespace kernel {

u8 *
skb_put(sk_buff *skb, unsigned int len)
{
	u8 *old_tail = skb->tail;
	skb->tail += len;
	skb->len += len;
	return old_tail;
}

} // namespace kernel
