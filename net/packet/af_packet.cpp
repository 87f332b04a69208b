// The packet family: its registration at the "device" level, the "PACKET" proto, creation
// and release of sockets, the destructor, names, ioctls and the two operation tables
// (SOCK_RAW and SOCK_DGRAM, and the older SOCK_PACKET that names devices by name).
//
// A packet sock holds two kinds of references besides the socket's: one on itself for its
// place on the namespace list, one more while its protocol hook is attached. Release drops
// them in that order after unhooking, then orphans the sock and drops the socket's.
#include <kernel/cred/capability.h>
#include <kernel/errno.h>
#include <kernel/fs/inode.h>
#include <kernel/init/initcall.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/net/core/datagram.h>
#include <kernel/net/dev/dev_tx.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/net/core/sock_options.h>
#include <kernel/printk/printk.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/compiler.h>
#include <lib/string.h>
#include <uapi/net/sockios.h>

#include "packet_internal.h"

namespace kernel {

namespace {

proto packet_proto = [] {
	proto p = {};
	p.obj_size = sizeof(packet_sock);
	__builtin_memcpy(p.name, "PACKET", 7);
	return p;
}();

void
packet_sock_destruct(struct sock *sk)
{
	skb_queue_purge(&sk->error_queue);
	if (atomic_read(&sk->rmem_alloc) || atomic_read(&sk->wmem_alloc))
		printk(KERN_WARNING "WARNING: at net/packet/af_packet: %p still has memory\n", sk);
	if (!sock_flag(sk, SOCK_DEAD))
		printk(KERN_ERR "Attempt to release alive packet socket: %p\n", sk);
}

int
packet_release(socket *sock)
{
	struct sock *sk = sock->sk;
	if (!sk)
		return 0;
	packet_sock *po = pkt_sk(sk);
	packet_sklist_del(sk);
	local_bh_disable();
	sock_prot_inuse_add(&init_net, &packet_proto, -1);
	local_bh_enable();

	lock_sock(sk);
	if (po->running)
		packet_hook_detach(sk, false);
	po->cached_dev = nullptr;
	if (net_device *dev = po->prot_hook.dev) {
		po->prot_hook.dev = nullptr;
		dev_ref_put(dev);
	}
	release_sock(sk);

	packet_fanout_leave(sk);
	packet_members_flush(po);
	const tpacket_req3 none = {};
	if (po->rx_ring.blocks)
		(void)packet_ring_setup(sk, &none, true, false);
	if (po->tx_ring.blocks)
		(void)packet_ring_setup(sk, &none, true, true);
	synchronize_net();
	sock_orphan(sk);
	sock->sk = nullptr;
	skb_queue_purge(&sk->receive_queue);
	sock_put(sk);
	return 0;
}

int
packet_family_create(net_namespace *net, socket *sock, int protocol, int)
{
	if (!ns_capable(net->user_ns, CAP_NET_RAW))
		return -EPERM;
	if (sock->type != SOCK_DGRAM && sock->type != SOCK_RAW && sock->type != SOCK_PACKET)
		return -ESOCKTNOSUPPORT;
	sock->state = SS_UNCONNECTED;
	struct sock *sk = sk_alloc(net, AF_PACKET, GFP_KERNEL, &packet_proto);
	if (!sk)
		return -ENOBUFS;
	const bool spkt = sock->type == SOCK_PACKET;
	sock->ops = spkt ? &packet_spkt_socket_ops : &packet_socket_ops;
	sock_init_data(sock, sk);
	sk->common.family = AF_PACKET;
	sk->destruct = packet_sock_destruct;

	packet_sock *po = pkt_sk(sk);
	po->stats = {};
	po->copy_thresh = 0;
	po->running = 0;
	po->auxdata = 0;
	po->origdev = 0;
	po->has_vnet_hdr = 0;
	po->tp_loss = 0;
	po->tp_tx_has_off = 0;
	po->ifindex = 0;
	po->num = u16(protocol);
	po->mclist = nullptr;
	po->tp_version = 0;
	po->tp_reserve = 0;
	po->tp_tstamp = 0;
	po->cached_dev = nullptr;
	po->xmit = dev_queue_xmit;
	po->prot_hook = {};
	po->prot_hook.func = spkt ? packet_deliver_spkt : packet_deliver;
	po->prot_hook.af_packet_priv = sk;
	po->recv_type_mask = PACKET_RECV_TYPE_DEFAULT;
	list_init(&po->net_link);
	packet_ring_sock_init(po);

	if (po->num) {
		po->prot_hook.type = po->num;
		packet_hook_attach(sk);
	}
	packet_sklist_add(sk);
	local_bh_disable();
	sock_prot_inuse_add(net, &packet_proto, 1);
	local_bh_enable();
	return 0;
}

const proto_family packet_family = {
	.family = AF_PACKET,
	.create = packet_family_create,
	.owner = nullptr,
};

int
packet_getname(socket *sock, sockaddr *uaddr, int *uaddr_len, int peer)
{
	if (peer)
		return -EOPNOTSUPP;
	packet_sock *po = pkt_sk(sock->sk);
	auto *sll = reinterpret_cast<sockaddr_ll *>(uaddr);
	*sll = {};
	sll->sll_family = AF_PACKET;
	sll->sll_ifindex = po->ifindex;
	sll->sll_protocol = po->num;
	sll->sll_pkttype = 0;
	rcu_read_lock();
	if (net_device *dev = dev_get_by_index_rcu(&init_net, po->ifindex)) {
		sll->sll_hatype = dev->type;
		// The name has room for eight address bytes; longer addresses are cut.
		sll->sll_halen = u8(dev->addr_len < sizeof sll->sll_addr ? dev->addr_len
									 : sizeof sll->sll_addr);
		memcpy(sll->sll_addr, dev->dev_addr, sll->sll_halen);
	}
	rcu_read_unlock();
	*uaddr_len = int(__builtin_offsetof(sockaddr_ll, sll_addr)) + sll->sll_halen;
	return 0;
}

int
packet_getname_spkt(socket *sock, sockaddr *uaddr, int *uaddr_len, int peer)
{
	if (peer)
		return -EOPNOTSUPP;
	packet_sock *po = pkt_sk(sock->sk);
	memset(uaddr, 0, sizeof(sockaddr));
	uaddr->sa_family = AF_PACKET;
	rcu_read_lock();
	if (net_device *dev = dev_get_by_index_rcu(&init_net, po->ifindex))
		strlcpy(uaddr->sa_data, dev->name, sizeof uaddr->sa_data);
	rcu_read_unlock();
	*uaddr_len = int(sizeof(sockaddr));
	return 0;
}

int
packet_ioctl(socket *sock, unsigned cmd, unsigned long arg)
{
	struct sock *sk = sock->sk;
	switch (cmd) {
	case SIOCOUTQ:
		return put_user(atomic_read(&sk->wmem_alloc) - 1, user_ptr<int>(arg));
	case SIOCINQ: {
		int amount = 0;
		local_bh_disable();
		if (sk_buff *skb = skb_peek(&sk->receive_queue))
			amount = int(skb->len);
		local_bh_enable();
		return put_user(amount, user_ptr<int>(arg));
	}
	case SIOCGSTAMP:
		return sock_get_timestamp(sk, user_ptr<void>(arg));
	case SIOCGSTAMPNS:
		return sock_get_timestampns(sk, user_ptr<void>(arg));
	default:
		// The interface commands go on to the device layer.
		return -EIOCTL_UNKNOWN;
	}
}

} // namespace

const socket_ops packet_socket_ops = {
	.family = AF_PACKET,
	.owner = nullptr,
	.release = packet_release,
	.bind = packet_bind,
	.connect = sock_no_connect,
	.socketpair = sock_no_socketpair,
	.accept = sock_no_accept,
	.getname = packet_getname,
	.poll = packet_poll,
	.ioctl = packet_ioctl,
	.listen = sock_no_listen,
	.shutdown = sock_no_shutdown,
	.setsockopt = packet_setsockopt,
	.getsockopt = packet_getsockopt,
	.sendmsg = packet_sendmsg,
	.recvmsg = packet_recvmsg,
	.mmap = packet_mmap,
	.sendpage = sock_no_sendpage,
	.splice_read = nullptr,
	.set_peek_off = nullptr,
};

const socket_ops packet_spkt_socket_ops = {
	.family = AF_PACKET,
	.owner = nullptr,
	.release = packet_release,
	.bind = packet_bind_spkt,
	.connect = sock_no_connect,
	.socketpair = sock_no_socketpair,
	.accept = sock_no_accept,
	.getname = packet_getname_spkt,
	.poll = datagram_poll,
	.ioctl = packet_ioctl,
	.listen = sock_no_listen,
	.shutdown = sock_no_shutdown,
	.setsockopt = sock_no_setsockopt,
	.getsockopt = sock_no_getsockopt,
	.sendmsg = packet_sendmsg_spkt,
	.recvmsg = packet_recvmsg,
	.mmap = sock_no_mmap,
	.sendpage = sock_no_sendpage,
	.splice_read = nullptr,
	.set_peek_off = nullptr,
};

namespace {

__init int
packet_family_init()
{
	int err = proto_register(&packet_proto, false);
	if (err)
		return err;
	(void)sock_register(&packet_family);
	(void)packet_pernet_register();
	(void)packet_notifier_register();
	return 0;
}

device_initcall(packet_family_init);

} // namespace

} // namespace kernel
