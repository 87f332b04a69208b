// The SOL_IP control messages of a receive.
#include <kernel/net/dst.h>
#include <kernel/net/ip_sockopt.h>

namespace kernel {

void
ip_rx_pktinfo_save(const sock *, sk_buff *skb)
{
	skb_dst_drop(skb);
}

void
ip_cmsg_recv(msghdr *, sk_buff *)
{
}

} // namespace kernel
