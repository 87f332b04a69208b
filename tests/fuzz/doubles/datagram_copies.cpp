// What the checksum file of the datagram layer calls besides the checks the fuzzers run:
// copies to and from user space, which no receive check reaches, and the report of a
// device whose checksum was wrong.
#include <kernel/net/core/datagram.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/core/skbuff.h>

#include "fuzz.h"

namespace kernel {

void
netdev_rx_csum_fault(net_device *)
{
}

int
skb_copy_datagram_iovec(const sk_buff *, int, iovec *, int)
{
	fuzz::fail("user copy");
}

int
skb_copy_and_csum_to_user(const sk_buff *, int, user_ptr<void>, int, u32 *)
{
	fuzz::fail("user copy");
}

u32
csum_and_copy_from_user(user_ptr<const void>, void *, size_t, u32, int *)
{
	fuzz::fail("user copy");
}

} // namespace kernel
