// The cost of the per-segment lookups: an established sock found among 256 hashed in 64
// chains, and a listener chosen by score among four on one chain.
#include <kernel/irq/bottom_half.h>
#include <kernel/kbench.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/mm/slab/slab_state.h>
#include <kernel/net/tcp/inet_connection_sock.h>
#include <kernel/net/tcp/inet_hashtables.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/tcp/tcp_states.h>
#include <lib/byteorder.h>

namespace kernel {

namespace {

constexpr unsigned BENCH_CHAINS = 64;
constexpr unsigned BENCH_SOCKS = 256;
constexpr u32 BENCH_LOOKUPS = 1024;

struct bench_tables {
	inet_hashinfo table;
	hlist_head est[BENCH_CHAINS];
	proto prot;
	inet_connection_sock socks[BENCH_SOCKS];
};

bench_tables *
bench_tables_make()
{
	auto *b = static_cast<bench_tables *>(kzalloc(sizeof(bench_tables), GFP_KERNEL));
	if (!b)
		return nullptr;
	b->table.est_table = b->est;
	b->table.est_mask = BENCH_CHAINS - 1;
	for (unsigned i = 0; i < BENCH_CHAINS; i++)
		b->est[i].first = inet_ehash_chain_end(i);
	inet_hashinfo_init(&b->table);
	b->prot.h = &b->table;
	b->prot.inuse_idx = PROTO_INUSE_NR - 1;
	return b;
}

sock *
bench_sock(bench_tables *b, unsigned i, u8 state, u32 local, u16 port, u16 peer_port)
{
	sock *sk = &b->socks[i].inet.sk;
	sk->common.prot = &b->prot;
	sk->common.family = 2;
	sk->common.state = state;
	sk->common.rcv_saddr = local;
	sk->common.daddr = cpu_to_be32(0xc0000201);
	sk->common.num = port;
	sk->common.dport = cpu_to_be16(peer_port);
	atomic_set(&sk->common.refcnt, 1 << 20);
	return sk;
}

// Runs the lookups counted, each found sock put back: how many were found.
template <typename Lookup>
u32
counted_lookups(Lookup lookup)
{
	u32 found = 0;
	kbench_setup_done();
	local_bh_disable();
	for (u32 n = 0; n < BENCH_LOOKUPS; n++) {
		if (sock *sk = lookup(n)) {
			found++;
			sock_gen_put(sk);
		}
	}
	local_bh_enable();
	kbench_teardown_begins();
	return found;
}

void
bench_tables_free(bench_tables *b)
{
	for (inet_connection_sock &icsk : b->socks)
		inet_unhash(&icsk.inet.sk);
	kfree(b);
}

} // namespace

KBENCH(tcp_established_lookup_256_socks_64_chains, "lookup")
{
	if (!slab_allocator_ready())
		return 0;
	bench_tables *b = bench_tables_make();
	if (!b)
		return 0;
	const u32 local = cpu_to_be32(0xc0000202);
	local_bh_disable();
	for (unsigned i = 0; i < BENCH_SOCKS; i++)
		__inet_hash_nolisten(bench_sock(b, i, TCP_ESTABLISHED, local, 80, u16(10000 + i)),
				     nullptr);
	local_bh_enable();
	const u32 found = counted_lookups([=](u32 n) {
		return __inet_lookup_established(&init_net, &b->table, cpu_to_be32(0xc0000201),
						 cpu_to_be16(u16(10000 + (n & 255))), local, 80, 0);
	});
	bench_tables_free(b);
	return found;
}

KBENCH(tcp_listener_lookup_four_on_a_chain, "lookup")
{
	if (!slab_allocator_ready())
		return 0;
	bench_tables *b = bench_tables_make();
	if (!b)
		return 0;
	const u32 addrs[4] = {0, cpu_to_be32(0x0a000001), cpu_to_be32(0xc0000202), 0};
	const u16 ports[4] = {80, 80, 80, 80 + 32};
	for (unsigned i = 0; i < 4; i++)
		inet_hash(bench_sock(b, i, TCP_LISTEN, addrs[i], ports[i], 0));
	const u32 found = counted_lookups([b](u32 n) {
		return __inet_lookup_listener(&init_net, &b->table, cpu_to_be32(0xc0000201),
					      cpu_to_be16(u16(n)), cpu_to_be32(0xc0000202), 80, 2);
	});
	bench_tables_free(b);
	return found;
}

} // namespace kernel
