// The UNIX family: its registration, the "UNIX" proto and its cache, creation of sockets
// and socks, teardown and the destructor, and the start at the "fs" level with the
// per-namespace settings and /proc/net/unix.
//
// Teardown order: the sock leaves the table, is orphaned and closed, its peer learns of it,
// its queue is purged (a listener's pending connections are torn down as embryos, so their
// clients see ECONNRESET), and the collector runs while descriptors are in flight.
#include <kernel/errno.h>
#include <kernel/file/fcntl.h>
#include <kernel/file/file.h>
#include <kernel/fs/namei.h>
#include <kernel/init/initcall.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/socket.h>
#include <kernel/printk/printk.h>
#include <lib/compiler.h>

#include "af_unix.h"
#include "unix_internal.h"

namespace kernel {

namespace {

proto unix_proto = [] {
	proto p = {};
	p.obj_size = sizeof(unix_sock);
	__builtin_memcpy(p.name, "UNIX", 5);
	return p;
}();

void
unix_sock_destruct(struct sock *sk)
{
	unix_sock *u = unix_sk(sk);
	skb_queue_purge(&sk->receive_queue);
	if (atomic_read(&sk->wmem_alloc))
		printk(KERN_WARNING "WARNING: at net/unix/af_unix: %p still has send memory\n", sk);
	if (!hlist_unhashed(&sk->common.node))
		printk(KERN_WARNING "WARNING: at net/unix/af_unix: %p still hashed\n", sk);
	if (sk->sk_socket)
		printk(KERN_WARNING "WARNING: at net/unix/af_unix: %p still has a socket\n", sk);
	if (!sock_flag(sk, SOCK_DEAD)) {
		printk(KERN_INFO "unix: Attempt to release alive unix socket: %p\n", sk);
		return;
	}
	unix_address_put(u->addr);
	u->addr = nullptr;
	atomic_sub_return(1, &unix_socket_count);
	local_bh_disable();
	sock_prot_inuse_add(&init_net, &unix_proto, -1);
	local_bh_enable();
}

int
unix_release(socket *sock)
{
	struct sock *sk = sock->sk;
	if (!sk)
		return 0;
	unix_sock_release(sk, false);
	sock->sk = nullptr;
	return 0;
}

int
unix_family_create(net_namespace *net, socket *sock, int protocol, int)
{
	if (protocol && protocol != AF_UNIX)
		return -EPROTONOSUPPORT;
	sock->state = SS_UNCONNECTED;
	switch (sock->type) {
	case SOCK_STREAM:
		sock->ops = &unix_stream_socket_ops;
		break;
	case SOCK_RAW:
		sock->type = SOCK_DGRAM;
		[[fallthrough]];
	case SOCK_DGRAM:
		sock->ops = &unix_dgram_socket_ops;
		break;
	case SOCK_SEQPACKET:
		sock->ops = &unix_seqpacket_socket_ops;
		break;
	default:
		return -ESOCKTNOSUPPORT;
	}
	return unix_sock_alloc(net, sock) ? 0 : -ENOMEM;
}

const proto_family unix_family = {
	.family = AF_UNIX,
	.create = unix_family_create,
	.owner = nullptr,
};

} // namespace

// The three tables differ in connect, accept, listen, poll and the message calls.
const socket_ops unix_stream_socket_ops = {
	.family = AF_UNIX,
	.owner = nullptr,
	.release = unix_release,
	.bind = unix_bind,
	.connect = unix_stream_connect,
	.socketpair = unix_socketpair,
	.accept = unix_accept,
	.getname = unix_getname,
	.poll = unix_stream_poll,
	.ioctl = unix_ioctl,
	.listen = unix_listen,
	.shutdown = unix_shutdown,
	.setsockopt = sock_no_setsockopt,
	.getsockopt = sock_no_getsockopt,
	.sendmsg = unix_stream_sendmsg,
	.recvmsg = unix_stream_recvmsg,
	.mmap = sock_no_mmap,
	.sendpage = sock_no_sendpage,
	.splice_read = nullptr,
	.set_peek_off = unix_set_peek_off,
};

const socket_ops unix_dgram_socket_ops = {
	.family = AF_UNIX,
	.owner = nullptr,
	.release = unix_release,
	.bind = unix_bind,
	.connect = unix_dgram_connect,
	.socketpair = unix_socketpair,
	.accept = sock_no_accept,
	.getname = unix_getname,
	.poll = unix_dgram_poll,
	.ioctl = unix_ioctl,
	.listen = sock_no_listen,
	.shutdown = unix_shutdown,
	.setsockopt = sock_no_setsockopt,
	.getsockopt = sock_no_getsockopt,
	.sendmsg = unix_dgram_sendmsg,
	.recvmsg = unix_dgram_recvmsg,
	.mmap = sock_no_mmap,
	.sendpage = sock_no_sendpage,
	.splice_read = nullptr,
	.set_peek_off = unix_set_peek_off,
};

const socket_ops unix_seqpacket_socket_ops = {
	.family = AF_UNIX,
	.owner = nullptr,
	.release = unix_release,
	.bind = unix_bind,
	.connect = unix_stream_connect,
	.socketpair = unix_socketpair,
	.accept = unix_accept,
	.getname = unix_getname,
	.poll = unix_dgram_poll,
	.ioctl = unix_ioctl,
	.listen = unix_listen,
	.shutdown = unix_shutdown,
	.setsockopt = sock_no_setsockopt,
	.getsockopt = sock_no_getsockopt,
	.sendmsg = unix_seqpacket_sendmsg,
	.recvmsg = unix_seqpacket_recvmsg,
	.mmap = sock_no_mmap,
	.sendpage = sock_no_sendpage,
	.splice_read = nullptr,
	.set_peek_off = unix_set_peek_off,
};

struct sock *
unix_sock_alloc(net_namespace *net, socket *sock)
{
	if (unsigned(atomic_add_return(1, &unix_socket_count)) > 2 * get_max_files()) {
		atomic_sub_return(1, &unix_socket_count);
		return nullptr;
	}
	struct sock *sk = sk_alloc(net, AF_UNIX, GFP_KERNEL, &unix_proto);
	if (!sk) {
		atomic_sub_return(1, &unix_socket_count);
		return nullptr;
	}
	sock_init_data(sock, sk);
	sk->write_space = unix_sock_write_space;
	sk->max_ack_backlog = u16(unix_max_dgram_qlen(net));
	sk->destruct = unix_sock_destruct;
	unix_sock *u = unix_sk(sk);
	u->addr = nullptr;
	u->path = {};
	list_init(&u->link);
	u->inflight = 0;
	u->pass_depth = 0;
	u->gc_flags = 0;
	mutex_init(&u->readlock);
	init_waitqueue_head(&u->peer_wq.wait);
	init_waitqueue_func_entry(&u->space_wake_entry, nullptr, unix_space_wake_forward);
	u->space_wake_peer = nullptr;
	unix_table_insert_unbound(sk);
	local_bh_disable();
	sock_prot_inuse_add(net, &unix_proto, 1);
	local_bh_enable();
	return sk;
}

void
unix_sock_release(struct sock *sk, bool embryo)
{
	unix_sock *u = unix_sk(sk);
	unix_table_remove(sk);
	sock_orphan(sk);
	path node = u->path;
	const u8 state = sk->common.state;
	sk->shutdown = SHUTDOWN_MASK;
	sk->common.state = SOCK_STATE_CLOSE;
	u->path = {};
	wake_up_interruptible_all(&u->peer_wq.wait);

	if (struct sock *peer = u->peer) {
		if (sk->type == SOCK_STREAM || sk->type == SOCK_SEQPACKET) {
			peer->shutdown = SHUTDOWN_MASK;
			if (!skb_queue_empty(&sk->receive_queue) || embryo)
				peer->err = ECONNRESET;
			peer->state_change(peer);
			unix_wake_async(peer, SOCK_WAKE_WAITD, POLL_HUP);
		}
		if (u->space_wake_peer == peer) {
			list_del_init(&u->space_wake_entry.link);
			u->space_wake_peer = nullptr;
		}
		u->peer = nullptr;
		sock_put(peer);
	}
	while (sk_buff *skb = skb_dequeue(&sk->receive_queue)) {
		if (state == UNIX_STATE_LISTEN)
			unix_sock_release(skb->sock, true);
		kfree_skb(skb);
	}
	if (node.dentry)
		path_put(&node);
	sock_put(sk);
	if (unix_inflight_total)
		unix_gc_collect();
}

namespace {

__init int
af_unix_init()
{
	int err = proto_register(&unix_proto, true);
	if (err) {
		printk(KERN_CRIT "unix: %s: Cannot create unix_sock SLAB cache!\n", "af_unix_init");
		return err;
	}
	(void)sock_register(&unix_family);
	return unix_pernet_register();
}

fs_initcall(af_unix_init);

} // namespace

} // namespace kernel
