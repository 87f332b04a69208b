// What IPv4 has not built yet: datagram building. A subsystem not built yet has one strong
// stub file that says what absent means; the real one replaces it in the build when it
// lands.
//
// Absent means: nothing can be appended to a pending datagram (-EOPNOTSUPP) and nothing
// is ever pending.
#include <kernel/err.h>
#include <kernel/errno.h>
#include <kernel/net/ip.h>
#include <kernel/net/ip_cork.h>
#include <kernel/net/ipv4_mib.h>
#include <kernel/net/netdevice.h>

namespace kernel {

int
ip_generic_getfrag(void *, char *, int, int, int, sk_buff *)
{
	return -EOPNOTSUPP;
}

int
ipv4_reply_copy_bits(void *, char *, int, int, int, sk_buff *)
{
	return -EOPNOTSUPP;
}

int
ipv4_append_data(sock *, flow_key *, ip_getfrag_fn, void *, int, int, ipv4_send_params *,
		 ipv4_route **, unsigned)
{
	return -EOPNOTSUPP;
}

int
ipv4_cork_setup(sock *, ipv4_cork *, ipv4_send_params *, ipv4_route **)
{
	return -EOPNOTSUPP;
}

int
ipv4_append_page(sock *, flow_key *, page *, int, int, unsigned)
{
	return -EOPNOTSUPP;
}

sk_buff *
ipv4_build_datagram(sock *, flow_key *, skb_queue *, ipv4_cork *)
{
	return nullptr;
}

int
ipv4_send_datagram(net_namespace *, sk_buff *skb)
{
	kfree_skb(skb);
	return -EOPNOTSUPP;
}

int
ipv4_push_pending(sock *, flow_key *)
{
	return 0;
}

void
ipv4_flush_pending(sock *)
{
}

void
ipv4_flush_queue(sock *, skb_queue *, ipv4_cork *)
{
}

sk_buff *
ipv4_make_datagram(sock *, flow_key *, ip_getfrag_fn, void *, int, int, ipv4_send_params *,
		   ipv4_route **, unsigned)
{
	return ERR_PTR<sk_buff>(-EOPNOTSUPP);
}

} // namespace kernel
