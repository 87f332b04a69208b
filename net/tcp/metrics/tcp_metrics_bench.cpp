// The cost the cache adds to a connection: the save at its end and the apply at its start,
// each a lookup that hits an entry kept for the pair, on a zeroed connection record.
#include <kernel/kbench.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/mm/slab/slab_state.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/tcp/tcp.h>
#include <lib/byteorder.h>
#include <uapi/net/socket.h>

#include "tcp_metrics_internal.h"
#include "tcp_metrics.h"

namespace kernel {

namespace {

constexpr u32 BENCH_ROUNDS = 1024;

struct bench_conn {
	dst route;
	u32 metrics[RTAX_MAX];
	tcp_connection conn;
};

bench_conn *
bench_conn_make()
{
	auto *b = static_cast<bench_conn *>(kzalloc(sizeof(bench_conn), GFP_KERNEL));
	if (!b)
		return nullptr;
	b->route.metrics = reinterpret_cast<uintptr_t>(b->metrics);
	sock *sk = tcp_to_sk(&b->conn);
	sk->common.family = AF_INET;
	sk->common.daddr = cpu_to_be32(0xc63364fe);		// 198.51.100.254
	inet_sk(sk)->source_addr = cpu_to_be32(0xc0000202);
	sk->dst_cache = &b->route;
	b->conn.srtt = 8000;
	b->conn.rtt_dev = 1000;
	b->conn.cwnd = 20;
	b->conn.ssthresh = TCP_INFINITE_SSTHRESH;
	b->conn.cwnd_cap = 0xffffffff;
	return b;
}

// Runs op BENCH_ROUNDS times on a pair the cache already keeps, then forgets the pair.
template <typename Op>
u32
rounds_on_a_kept_pair(Op op)
{
	if (!slab_allocator_ready())
		return 0;
	bench_conn *b = bench_conn_make();
	if (!b)
		return 0;
	sock *sk = tcp_to_sk(&b->conn);
	tcp_metrics_save(sk);
	kbench_setup_done();
	for (u32 n = 0; n < BENCH_ROUNDS; n++)
		op(sk);
	kbench_teardown_begins();
	tcp_metrics_addr saddr, daddr;
	(void)tcp_metrics_sock_addrs(sk, &saddr, &daddr);
	if (tcp_metrics_table *table = tcp_metrics_table_of(&init_net))
		(void)tcp_metrics_remove(table, &daddr, &saddr);
	kfree(b);
	return BENCH_ROUNDS;
}

} // namespace

KBENCH(tcp_metrics_save_into_a_kept_entry, "save")
{
	return rounds_on_a_kept_pair([](sock *sk) { tcp_metrics_save(sk); });
}

KBENCH(tcp_metrics_apply_from_a_kept_entry, "apply")
{
	return rounds_on_a_kept_pair([](sock *sk) { tcp_metrics_apply(sk); });
}

} // namespace kernel
