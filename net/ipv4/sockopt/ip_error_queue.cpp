// The IPv4 records of a socket's error queue.
#include <kernel/errno.h>
#include <kernel/net/ip_sockopt.h>

namespace kernel {

void
ip_queue_icmp_error(sock *, sk_buff *, int, u16, u32, u8 *)
{
}

void
ip_queue_local_error(sock *, int, u32, u16, u32)
{
}

int
ip_read_error_queue(sock *, msghdr *, int, int *)
{
	return -EAGAIN;
}

} // namespace kernel
