// A sock of a test protocol with a page pool, bound to a socket record and a wait queue of
// its own, for the cases of the datagram, stream and request-queue helpers. The destructor
// empties the queues and checks that no charge, no forward allocation, no pool page and no
// socket buffer is left before the sock goes.
#pragma once

#include <kernel/ktest.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/skb_queue.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/core/sock_mem.h>
#include <kernel/net/core/socket.h>
#include <lib/string.h>
#include <uapi/net/socket.h>

namespace kernel {

struct net_test_pool {
	atomic_t allocated;
	s64 sockets;
	int pressure;
	long mem[3];
	int wmem[3];
	int rmem[3];
};

inline net_test_pool net_test_pool_state = {{0}, 0, 0, {64, 128, 256}, {4096, 16384, 65536},
					    {4096, 16384, 65536}};
inline proto net_test_proto;

// Makes p charge its memory to pool and take its limits from it.
inline void
net_test_pool_attach(proto *p, net_test_pool *pool)
{
	p->memory_allocated = &pool->allocated;
	p->sockets_allocated = &pool->sockets;
	p->memory_pressure = &pool->pressure;
	p->sysctl_mem = pool->mem;
	p->sysctl_wmem = pool->wmem;
	p->sysctl_rmem = pool->rmem;
}

// Static constructors do not run in the kernel: the protocol is filled on first use.
inline proto *
net_test_proto_get()
{
	proto *p = &net_test_proto;
	if (p->obj_size)
		return p;
	strlcpy(p->name, "KT_NET", sizeof(p->name));
	p->obj_size = sizeof(sock);
	net_test_pool_attach(p, &net_test_pool_state);
	return p;
}

class net_sock_fixture {
public:
	[[gnu::noinline]] net_sock_fixture(ktest_result *self, int type = SOCK_DGRAM)
		: self_(self), heads_(skb_usage_now())
	{
		init_waitqueue_head(&wq_.wait);
		sock_.type = static_cast<u16>(type);
		sock_.wq = &wq_;
		sk = sk_alloc(&init_net, 1, GFP_KERNEL, net_test_proto_get());
		if (sk)
			sock_init_data(&sock_, sk);
	}
	[[gnu::noinline]] ~net_sock_fixture()
	{
		ktest_result *ktest_self = self_;
		if (!sk)
			return;
		skb_queue_purge(&sk->receive_queue);
		skb_queue_purge(&sk->error_queue);
		skb_queue_purge(&sk->write_queue);
		KTEST_EXPECT_EQ(atomic_read(&sk->rmem_alloc), 0);
		KTEST_EXPECT_EQ(atomic_read(&sk->wmem_alloc), 1);
		sk_mem_reclaim(sk);
		KTEST_EXPECT_EQ(sk->forward_alloc, 0);
		KTEST_EXPECT_EQ(atomic_read(&net_test_pool_state.allocated), 0);
		sock_orphan(sk);
		sock_put(sk);
		const skb_usage now = skb_usage_now();
		KTEST_EXPECT_EQ(now.heads, heads_.heads);
		KTEST_EXPECT_EQ(now.pairs, heads_.pairs);
		KTEST_EXPECT_EQ(now.areas, heads_.areas);
	}
	net_sock_fixture(const net_sock_fixture &) = delete;
	net_sock_fixture &operator=(const net_sock_fixture &) = delete;

	sock *sk;
	socket sock_{};

private:
	ktest_result *self_;
	skb_usage heads_;
	socket_waitq wq_{};
};

// Declares sock *name of a fresh fixture, ending the case when none could be had.
#define WITH_NET_SOCK(name, ...)                                                            \
	net_sock_fixture name##_fixture(ktest_self __VA_OPT__(, ) __VA_ARGS__);             \
	sock *name = name##_fixture.sk;                                                     \
	if (!name) {                                                                        \
		ktest_fail(ktest_self, __FILE__, __LINE__, "no sock");                      \
		return;                                                                     \
	}

// A buffer of size bytes of linear data, each byte its offset plus seed.
inline sk_buff *
net_test_buffer(unsigned size, u8 seed = 0)
{
	sk_buff *skb = alloc_skb(size ? size : 1, GFP_KERNEL);
	if (!skb)
		return nullptr;
	u8 *p = skb_put(skb, size);
	for (unsigned i = 0; i < size; i++)
		p[i] = static_cast<u8>(i + seed);
	return skb;
}

} // namespace kernel
