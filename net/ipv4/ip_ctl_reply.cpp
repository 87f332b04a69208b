// Socketless replies: a TCP reset or ACK answering a segment that has no sock to speak for
// it (or whose sock must not be used), sent through the namespace's control socket with the
// datagram builder. The caller holds the control socket with bottom halves off; nothing
// here sleeps, and every failure just sends nothing.
#include <kernel/net/core/dst.h>
#include <kernel/net/core/flow.h>
#include <kernel/net/inet/inet_sock.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/ipv4/ip_cork.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/ipv4/netns_ipv4.h>
#include <kernel/net/ipv4/route.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/core/sock.h>
#include <lib/byteorder.h>
#include <lib/err.h>
#include <uapi/net/in.h>
#include <uapi/netlink/rtnetlink.h>
#include <uapi/net/socket.h>

namespace kernel {

namespace {

// The transport ports of the received segment, whose first four bytes are the two ports.
const u16 *
received_ports(const sk_buff *skb)
{
	return reinterpret_cast<const u16 *>(skb->head + skb->l4_off);
}

// Adds the caller's seed to the data's running sum and stores the folded result.
void
complete_reply_checksum(sk_buff *skb, const ipv4_reply_arg *arg)
{
	if (arg->csum_offset < 0)
		return;
	u16 *field = reinterpret_cast<u16 *>(skb->head + skb->l4_off) + arg->csum_offset;
	*field = csum_fold(csum_block_add(skb->csum, arg->csum, 0));
	skb->ip_summed = CSUM_NONE;
}

} // namespace

void
ip_send_ctl_reply(sock *sk, sk_buff *skb, const ip_option_info *sopt, u32 daddr, u32 saddr,
		  const ipv4_reply_arg *arg, unsigned len) REQUIRES(sk->lock)
{
	struct {
		ip_options_holder holder;
		u8 room[MAX_IPOPTLEN];
	} options = {};
	if (ip_options_echo_for_reply(reinterpret_cast<ip_options_data *>(&options.holder.opt),
				      skb, sopt))
		return;
	ipv4_send_params params = {};
	params.addr = daddr;
	params.tos = -1;
	if (options.holder.opt.optlen) {
		params.opt = &options.holder;
		if (options.holder.opt.srr)
			daddr = options.holder.opt.faddr;
	}

	net_namespace *net = &init_net;	// there is only one
	const iphdr *iph = ip_hdr(skb);
	const u16 *ports = received_ports(skb);
	flow_key fl;
	flow_key_ipv4_clear(&fl);
	fl.common.oif = arg->bound_dev_if;
	fl.common.mark = net->ipv4.sysctl_tcp_fwmark_accept ? skb->mark : 0;
	fl.common.tos = u8(arg->tos & 0x1e);
	fl.common.scope = RT_SCOPE_UNIVERSE;
	fl.common.proto = iph->protocol;
	fl.common.flags = (arg->flags & IP_REPLY_ARG_NOSRCCHECK) ? FLOWI_FLAG_ANYSRC : 0;
	fl.u.ip4.daddr = daddr;
	fl.u.ip4.saddr = saddr;
	fl.u.ip4.transport.ports.dport = ports[0];
	fl.u.ip4.transport.ports.sport = ports[1];
	ipv4_route *rt = ip_route_output_key(net, &fl);
	if (IS_ERR(rt))
		return;

	inet_sock *inet = inet_sk(sk);
	inet->type_of_service = arg->tos;
	sk->priority = skb->priority;
	sk->protocol = iph->protocol;
	sk->common.bound_dev_if = arg->bound_dev_if;
	sk->sndbuf = sysctl_wmem_default;
	// The route's reference moves into the datagram (or is dropped with a failed one).
	sk_buff *reply = ipv4_make_datagram(sk, &fl, ipv4_reply_copy_bits,
					    const_cast<void *>(arg->data), int(len), 0, &params, &rt,
					    MSG_DONTWAIT);
	if (rt)
		dst_release(&rt->entry);
	if (IS_ERR_OR_NULL(reply))
		return;
	complete_reply_checksum(reply, arg);
	reply->tx_queue_index = skb->tx_queue_index;
	(void)ipv4_send_datagram(net, reply);
}

} // namespace kernel
