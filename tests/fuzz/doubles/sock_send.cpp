// A socket's send buffer, for packets the kernel sends from its own control sockets: a
// plain buffer of the size asked, charged to nothing.
#include <kernel/mm/gfp.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/core/sock_mem.h>

#include "fuzz.h"

namespace kernel {

sk_buff *
sock_alloc_send_skb(sock *, unsigned long size, bool, int *err)
{
	fuzz::skb_caches_ensure();
	sk_buff *skb = alloc_skb(static_cast<unsigned>(size), GFP_ATOMIC);
	if (!skb)
		*err = -ENOMEM;
	return skb;
}

} // namespace kernel
