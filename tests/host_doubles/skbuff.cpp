// Socket buffers: put, push and pull are in line; a length the buffer cannot take stops the
// host program as it stops the kernel.
#include <kernel/net/core/skbuff.h>

#include <cstdlib>

namespace kernel {

void
skb_over_panic(const sk_buff *, unsigned int)
{
	std::abort();
}

void
skb_under_panic(const sk_buff *, unsigned int)
{
	std::abort();
}

void
skb_pull_below_linear_panic(unsigned int)
{
	std::abort();
}

} // namespace kernel
