// The cost of datagram receive: taking a queued datagram off a sock and releasing it, and
// the copy out of a 1472-byte payload with its checksum verified on the way (into kernel
// memory, which a kernel thread's address limit lets the user copies reach).
#include <kernel/checksum.h>
#include <kernel/kbench.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/mm/slab/slab_state.h>
#include <kernel/net/core/datagram.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/skb_queue.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/core/socket.h>
#include <lib/string.h>
#include <uapi/net/socket.h>

namespace kernel {

namespace {

constexpr u32 rounds = 200;
constexpr unsigned payload = 1472;

proto bench_proto;

sock *
bench_sock(socket *sock, socket_waitq *wq)
{
	if (!bench_proto.obj_size) {
		strlcpy(bench_proto.name, "KB_DGRAM", sizeof bench_proto.name);
		bench_proto.obj_size = sizeof(struct sock);
	}
	init_waitqueue_head(&wq->wait);
	sock->type = SOCK_DGRAM;
	sock->wq = wq;
	struct sock *sk = sk_alloc(&init_net, 1, GFP_KERNEL, &bench_proto);
	if (sk)
		sock_init_data(sock, sk);
	return sk;
}

void
bench_sock_free(struct sock *sk)
{
	skb_queue_purge(&sk->receive_queue);
	sock_orphan(sk);
	sock_put(sk);
}

// An 8-byte header whose bytes 6-7 make the whole datagram sum to zero, then the payload.
sk_buff *
checksummed(unsigned length)
{
	sk_buff *skb = alloc_skb(8 + length, GFP_KERNEL);
	if (!skb)
		return nullptr;
	u8 *p = skb_put(skb, 8 + length);
	for (unsigned i = 0; i < 8 + length; i++)
		p[i] = static_cast<u8>(i * 7);
	p[6] = p[7] = 0;
	const u16 field = csum_fold(csum_partial(p, 8 + length, 0));
	memcpy(p + 6, &field, 2);
	return skb;
}

} // namespace

KBENCH(datagram_receive_and_free, "datagram")
{
	if (!slab_allocator_ready())
		return 0;
	socket sock{};
	socket_waitq wq{};
	struct sock *sk = bench_sock(&sock, &wq);
	if (!sk)
		return 0;
	sk_buff *queued[rounds];
	u32 n = 0;
	for (; n < rounds; n++) {
		queued[n] = alloc_skb(payload, GFP_KERNEL);
		if (!queued[n])
			break;
		skb_put(queued[n], payload);
		skb_queue_tail(&sk->receive_queue, queued[n]);
	}
	kbench_setup_done();
	for (u32 i = 0; i < n; i++) {
		int err;
		if (sk_buff *skb = skb_recv_datagram(sk, 0, true, &err))
			skb_free_datagram(sk, skb);
	}
	kbench_teardown_begins();
	bench_sock_free(sk);
	return n;
}

KBENCH(datagram_copy_and_csum_1472_bytes, "datagram")
{
	if (!slab_allocator_ready())
		return 0;
	sk_buff *skb = checksummed(payload);
	u8 *to = static_cast<u8 *>(kmalloc(payload, GFP_KERNEL));
	if (!skb || !to) {
		kfree_skb(skb);
		kfree(to);
		return 0;
	}
	kbench_setup_done();
	for (u32 i = 0; i < rounds; i++) {
		iovec vec = {user_ptr<void>(reinterpret_cast<uintptr_t>(to)), payload};
		skb->csum = 0;
		if (skb_copy_and_csum_datagram_iovec(skb, 8, &vec))
			break;
	}
	kbench_teardown_begins();
	kfree(to);
	kfree_skb(skb);
	return rounds;
}

} // namespace kernel
