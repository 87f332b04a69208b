// The network layer above the socket buffers is not built yet. A subsystem not built yet has
// one strong stub file that says what absent means; the real subsystem replaces it in the
// build when it lands; no weak symbols outside linker-section symbols and architecture hooks.
//
// Absent means: with no receive path nothing stamps incoming packets, so counting the socks
// that want stamps changes nothing, and there is no polling context to spin on and no
// device whose checksums could be reported. With no filter layer no sock has a filter and none
// can be attached (no program passes a checker that is not there); with no IPsec path and
// no connection tracking, no buffer can hold one: the reference operations on them are
// never reached with a record.
//
// With no transmit path, buffers a discipline releases go to the driver one by one as they
// are, and there is no output queue: scheduling a discipline leaves it as it is, to be
// run by its next sender.
#include <kernel/errno.h>
#include <kernel/net/net.h>
#include <kernel/net/netdevice.h>
#include <kernel/net/request_sock.h>
#include <kernel/net/sch_generic.h>
#include <kernel/net/skb_hooks.h>
#include <kernel/net/skbuff.h>
#include <kernel/net/sock_mem.h>
#include <kernel/net/sock_options.h>

namespace kernel {

void
__secpath_destroy(skb_counted *)
{
}

void
nf_conntrack_destroy(skb_counted *)
{
}

int
sk_filter(sock *, sk_buff *)
{
	return 0;
}

int
sk_attach_filter(const sock_fprog_user *, sock *)
{
	return -EINVAL;
}

int
sk_detach_filter(sock *)
{
	return -ENOENT;
}

int
sk_filter_copy_to_user(sock *, user_ptr<void>, unsigned)
{
	return 0;
}

void
net_enable_timestamp()
{
}

void
net_disable_timestamp()
{
}

napi *
napi_by_id(unsigned)
{
	return nullptr;
}

int
napi_busy_poll(napi *)
{
	return -1;
}

void
netdev_rx_csum_fault(net_device *)
{
}

sk_buff *
dev_start_xmit_list(sk_buff *first, net_device *dev, netdev_tx_queue *txq, int *ret)
{
	*ret = NETDEV_TX_OK;
	while (sk_buff *skb = first) {
		first = skb->next;
		skb->next = nullptr;
		*ret = dev->netdev_ops->start_xmit(skb, dev);
		if (*ret >= NETDEV_TX_BUSY - 1) {
			skb->next = first;
			return skb;
		}
		if (first && netif_xmit_frozen_or_stopped(txq)) {
			*ret = NETDEV_TX_BUSY;
			return first;
		}
	}
	return nullptr;
}

sk_buff *
dev_validate_xmit_list(sk_buff *skb, net_device *)
{
	return skb;
}

void
__netif_schedule(qdisc *)
{
}

void
netif_schedule_queue(netdev_tx_queue *)
{
}

// With no TCP, its setting "tcp_max_syn_backlog" keeps the least value its start-up gives.
int sysctl_max_syn_backlog = 128;

} // namespace kernel
