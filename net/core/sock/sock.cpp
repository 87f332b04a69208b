// Socks: allocation from the protocol's cache, the generic set-up, the default wake-up
// callbacks, timers that hold the sock, and destruction once the last unit of transmit
// memory (the sock's own, then its sent buffers') is gone.
#include <kernel/cred/cred.h>
#include <kernel/file/fcntl.h>
#include <kernel/fs/inode.h>
#include <kernel/irq/irqflags.h>
#include <kernel/mm/slab/kmem_cache.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/module/module_ref.h>
#include <kernel/net/core/filter.h>
#include <kernel/net/core/net.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/filter.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/core/socket.h>
#include <kernel/sched/pid.h>
#include <lib/string.h>
#include <uapi/fs/poll.h>
#include <kernel/net/xfrm/xfrm_family.h>

namespace kernel {

namespace {

// Everything of a new sock is cleared but the first word of its main chain link, which a
// lock-free reader of the protocol's chains may still follow.
void
sk_prot_clear_nulls(sock *sk, int size)
{
	auto *bytes = reinterpret_cast<u8 *>(sk);
	size_t link = __builtin_offsetof(sock, common.node);
	memset(bytes, 0, link);
	memset(bytes + link + sizeof(void *), 0, static_cast<size_t>(size) - link - sizeof(void *));
}

sock *
sk_prot_alloc(proto *prot, gfp_t priority)
{
	sock *sk;
	if (kmem_cache *slab = prot->slab) {
		sk = static_cast<sock *>(kmem_cache_alloc(slab, priority & ~__GFP_ZERO));
		if (!sk)
			return nullptr;
		if (priority & __GFP_ZERO) {
			if (prot->clear_sk)
				prot->clear_sk(sk, static_cast<int>(prot->obj_size));
			else
				sk_prot_clear_nulls(sk, static_cast<int>(prot->obj_size));
		}
	} else {
		sk = static_cast<sock *>(kmalloc(prot->obj_size, priority));
		if (!sk)
			return nullptr;
	}
	if (!try_module_get(prot->owner)) {
		if (prot->slab)
			kmem_cache_free(prot->slab, sk);
		else
			kfree(sk);
		return nullptr;
	}
	sk->common.tx_queue_mapping = -1;
	return sk;
}

void
sk_prot_free(proto *prot, sock *sk)
{
	module *owner = prot->owner;
	if (prot->slab)
		kmem_cache_free(prot->slab, sk);
	else
		kfree(sk);
	module_put(owner);
}

} // namespace

void
__sk_free(sock *sk)
{
	if (sk->destruct)
		sk->destruct(sk);
	sk_filter_on_free(sk);
	if (sk->policy[0] || sk->policy[1])
		xfrm_sk_policy_free(&init_net.xfrm, sk);
	// A sock that wanted receive stamps stops counting.
	if (sock_flag(sk, SOCK_TIMESTAMP) || sock_flag(sk, SOCK_TIMESTAMPING_RX_SOFTWARE))
		net_disable_timestamp();
	sock_reset_flag(sk, SOCK_TIMESTAMP);
	sock_reset_flag(sk, SOCK_TIMESTAMPING_RX_SOFTWARE);
	if (sk->peer_cred)
		put_cred(sk->peer_cred);
	put_pid(sk->peer_pid);
	sk_prot_free(sk->prot_creator, sk);
}

namespace {

wait_queue_head *
sk_sleep(sock *sk)
{
	return sk->wq ? &sk->wq->wait : nullptr;
}

bool
sk_has_sleeper(sock *sk)
{
	wait_queue_head *wq = sk_sleep(sk);
	return wq && waitqueue_active(wq);
}

void
sk_wake_async(sock *sk, int how, int band)
{
	if (sock_flag(sk, SOCK_FASYNC) && sk->sk_socket)
		sock_wake_async(sk->sk_socket, how, band);
}

void
sk_timer_unset(unsigned long)
{
}

} // namespace

sock *
sk_alloc(net_namespace *, int family, gfp_t priority, proto *prot)
{
	sock *sk = sk_prot_alloc(prot, priority | __GFP_ZERO);
	if (!sk)
		return nullptr;
	sk->common.family = static_cast<u16>(family);
	sk->common.prot = prot;
	sk->prot_creator = prot;
	sk->lock.owned = 0;
	init_waitqueue_head(&sk->lock.wq);
	atomic_set(&sk->wmem_alloc, 1);
	return sk;
}

sock *
sk_clone_lock(const sock *sk, gfp_t priority)
{
	proto *prot = sk->common.prot;
	sock *newsk = sk_prot_alloc(prot, priority & ~__GFP_ZERO);
	if (!newsk)
		return nullptr;
	sock_assume_unshared(newsk);
	// The shared part up to the main chain link, then all after the reference count.
	constexpr size_t common_end = __builtin_offsetof(sock, common.node);
	constexpr size_t rest = sizeof(sock_common);
	memcpy(newsk, sk, common_end);
	memcpy(reinterpret_cast<u8 *>(newsk) + rest, reinterpret_cast<const u8 *>(sk) + rest,
	       prot->obj_size - rest);

	hlist_node_init(&newsk->common.node);
	newsk->lock.owned = 0;
	init_waitqueue_head(&newsk->lock.wq);
	// Nobody else reaches the copy yet: its backlog starts empty, bottom halves on or off.
	sock_backlog *backlog = &newsk->backlog;
	*backlog = {};
	atomic_set(&newsk->rmem_alloc, 0);
	atomic_set(&newsk->wmem_alloc, 1);
	atomic_set(&newsk->omem_alloc, 0);
	skb_queue_init(&newsk->receive_queue);
	skb_queue_init(&newsk->write_queue);
	skb_queue_init(&newsk->error_queue);
	newsk->dst_cache = nullptr;
	newsk->wmem_queued = 0;
	newsk->forward_alloc = 0;
	newsk->send_head = nullptr;
	newsk->userlocks = sk->userlocks & ~SOCK_BINDPORT_LOCK;
	sock_reset_flag(newsk, SOCK_DONE);
	// What the copy points to is the original's: the clone takes its own references on the
	// peer, and starts without private data, page fragment or pending timer, so that the
	// two destructions do not release one thing twice.
	if (newsk->peer_pid)
		get_pid(newsk->peer_pid);
	if (newsk->peer_cred)
		get_cred(newsk->peer_cred);
	newsk->protinfo = nullptr;
	newsk->frag = {};
	setup_timer(&newsk->timer, sk_timer_unset, sk->timer.data);
	newsk->timer.function = sk->timer.function;
	sk_filter_on_clone(newsk);
	// The copy gets IPsec policies of its own (the tables hold them); receive time
	// stamping has no users to count.
	if ((newsk->policy[0] || newsk->policy[1]) && xfrm_sk_policy_dup(&init_net.xfrm, newsk)) {
		xfrm_sk_policy_free(&init_net.xfrm, newsk);
		newsk->policy[0] = newsk->policy[1] = nullptr;
	}

	newsk->err = 0;
	newsk->priority = 0;
	atomic_set(&newsk->common.refcnt, 2);
	newsk->common.tx_queue_mapping = -1;
	newsk->sk_socket = nullptr;
	newsk->wq = nullptr;
	if (prot->sockets_allocated) {
		irq_guard guard;
		++*prot->sockets_allocated;
	}
	return newsk;
}

void
sk_prot_clear_portaddr_nulls(sock *sk, int size)
{
	auto *bytes = reinterpret_cast<u8 *>(sk);
	size_t bind = __builtin_offsetof(sock, common.bind_node);
	size_t node = __builtin_offsetof(sock, common.node);
	memset(bytes, 0, bind);
	memset(bytes + bind + sizeof(void *), 0, node - bind - sizeof(void *));
	memset(bytes + node + sizeof(void *), 0, static_cast<size_t>(size) - node - sizeof(void *));
}

void
sock_init_data(socket *sock, struct sock *sk)
{
	sock_assume_unshared(sk);
	skb_queue_init(&sk->receive_queue);
	skb_queue_init(&sk->write_queue);
	skb_queue_init(&sk->error_queue);
	sk->send_head = nullptr;
	setup_timer(&sk->timer, sk_timer_unset, 0);
	sk->timer.function = nullptr;
	sk->allocation = GFP_KERNEL;
	sk->rcvbuf = sysctl_rmem_default;
	sk->sndbuf = sysctl_wmem_default;
	sk->common.state = SOCK_STATE_CLOSE;
	sk->common.tx_queue_mapping = -1;
	sk->sk_socket = sock;
	sock_set_flag(sk, SOCK_ZAPPED);
	if (sock) {
		sk->type = sock->type;
		sk->wq = sock->wq;
		sock->sk = sk;
	} else {
		sk->wq = nullptr;
	}
	sk->state_change = sock_default_state_change;
	sk->data_ready = sock_default_data_ready;
	sk->write_space = sock_default_write_space;
	sk->error_report = sock_default_error_report;
	sk->destruct = sock_default_destruct;
	sk->frag = {};
	sk->peek_off = -1;
	sk->peer_pid = nullptr;
	sk->peer_cred = nullptr;
	sk->write_pending = 0;
	sk->rcvlowat = 1;
	sk->rcvtimeo = MAX_SCHEDULE_TIMEOUT;
	sk->sndtimeo = MAX_SCHEDULE_TIMEOUT;
	sk->stamp = -1000000000LL;
	sk->napi_id = 0;
	sk->ll_usec = static_cast<u32>(sysctl_net_busy_read);
	sk->pacing_rate = 0xffffffff;
	sk->max_pacing_rate = 0xffffffff;
	atomic_set(&sk->common.refcnt, 1);
	atomic_set(&sk->drops, 0);
}

void
sk_free(sock *sk)
{
	if (atomic_dec_and_test(&sk->wmem_alloc))
		__sk_free(sk);
}

void
sock_efree(sk_buff *skb)
{
	sock_put(skb->sock);
}

void
sock_orphan(sock *sk)
{
	sock_set_flag(sk, SOCK_DEAD);
	sk->common.tx_queue_mapping = -1;
	sk->sk_socket = nullptr;
	sk->wq = nullptr;
}

void
sk_common_release(sock *sk)
{
	if (sk->common.prot->destroy)
		sk->common.prot->destroy(sk);
	if (sk->common.prot->unhash)
		sk->common.prot->unhash(sk);
	sock_orphan(sk);
	// The socket's IPsec policies stop applying at its release, not when a holder of the
	// sock lets it go.
	if (sk->policy[0] || sk->policy[1])
		xfrm_sk_policy_free(&init_net.xfrm, sk);
	if (sk->frag.pg) {
		put_page(sk->frag.pg);
		sk->frag.pg = nullptr;
	}
	sock_put(sk);
}

u32
sock_i_uid(const sock *sk)
{
	if (!sk->sk_socket)
		return 0;
	const u32 uid = socket_inode(sk->sk_socket)->uid;
	return uid == u32(-1) ? OVERFLOW_UID : uid;
}

unsigned long
sock_i_ino(const sock *sk)
{
	return sk->sk_socket ? socket_inode(sk->sk_socket)->ino : 0;
}

void
sock_default_state_change(sock *sk)
{
	if (sk_has_sleeper(sk))
		wake_up_interruptible_all(sk_sleep(sk));
}

void
sock_default_data_ready(sock *sk)
{
	if (sk_has_sleeper(sk))
		__wake_up_sync_key(sk_sleep(sk), TASK_INTERRUPTIBLE, 1,
				   reinterpret_cast<void *>(uintptr_t{POLLIN | POLLPRI | POLLRDNORM |
								       POLLRDBAND}));
	sk_wake_async(sk, 1, POLL_IN);
}

void
sock_default_write_space(sock *sk)
{
	int wmem = atomic_read(&sk->wmem_alloc);
	if (wmem * 2 > sk_sndbuf_unlocked(sk))
		return;
	if (sk_has_sleeper(sk))
		__wake_up_sync_key(sk_sleep(sk), TASK_INTERRUPTIBLE, 1,
				   reinterpret_cast<void *>(uintptr_t{POLLOUT | POLLWRNORM |
								       POLLWRBAND}));
	if (wmem < sk_sndbuf_unlocked(sk) / 2)
		sk_wake_async(sk, 2, POLL_OUT);
}

void
sock_default_error_report(sock *sk)
{
	if (sk_has_sleeper(sk))
		__wake_up(sk_sleep(sk), TASK_INTERRUPTIBLE, 1, reinterpret_cast<void *>(uintptr_t{POLLERR}));
	sk_wake_async(sk, 0, POLL_ERR);
}

void
sock_default_destruct(sock *sk)
{
	kfree(sk->protinfo);
	sk->protinfo = nullptr;
}

void
sk_reset_timer(sock *sk, wheel_timer *timer, unsigned long expires)
{
	if (!mod_timer(timer, expires))
		sock_hold(sk);
}

void
sk_stop_timer(sock *sk, wheel_timer *timer)
{
	if (del_timer(timer))
		atomic_sub_return(1, &sk->common.refcnt);	// the timer's reference, never the last
}

} // namespace kernel
