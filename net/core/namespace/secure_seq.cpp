// Keyed hashes of a connection's addresses and ports: TCP's initial sequence numbers and
// the connect path's ephemeral-port offsets. The 64-byte secret is drawn on first use, so
// that the random pool has had the whole start to fill; it never leaves this file.
#include <kernel/net/core/net_namespace.h>
#include <kernel/random.h>
#include <kernel/time/timekeeping.h>
#include <lib/digest/cryptohash.h>
#include <lib/string.h>

namespace kernel {

namespace {

u32 net_secret[16];
bool net_secret_drawn;

void
net_secret_init()
{
	// One processor and no preemption inside: nobody sees a half-drawn secret.
	if (__atomic_load_n(&net_secret_drawn, __ATOMIC_ACQUIRE))
		return;
	get_random_bytes(net_secret, sizeof(net_secret));
	__atomic_store_n(&net_secret_drawn, true, __ATOMIC_RELEASE);
}

u32
seq_scale(u32 seq)
{
	// The clock's share: the sequence space wraps no sooner than every 4.6 minutes.
	return seq + static_cast<u32>(static_cast<u64>(ktime_get_real()) >> 6);
}

u32
ipv6_hash_word0(const u32 *saddr, const u32 *daddr, u32 word4_add)
{
	u32 state[4];
	u32 block[16];
	memcpy(state, saddr, sizeof(state));
	memcpy(block, net_secret, sizeof(block));
	for (int i = 0; i < 4; i++)
		block[i] += daddr[i];
	block[4] += word4_add;
	md5_transform(state, block);
	return state[0];
}

} // namespace

u32
secure_tcpv4_sequence_number(u32 saddr, u32 daddr, u16 sport, u16 dport)
{
	net_secret_init();
	u32 state[4] = {saddr, daddr, (static_cast<u32>(sport) << 16) + dport, net_secret[15]};
	md5_transform(state, net_secret);
	return seq_scale(state[0]);
}

u32
secure_ipv4_port_ephemeral(u32 saddr, u32 daddr, u16 dport)
{
	net_secret_init();
	u32 state[4] = {saddr, daddr, dport ^ net_secret[14], net_secret[15]};
	md5_transform(state, net_secret);
	return state[0];
}

u32
secure_tcpv6_sequence_number(const u32 *saddr, const u32 *daddr, u16 sport, u16 dport)
{
	net_secret_init();
	return seq_scale(ipv6_hash_word0(saddr, daddr, (static_cast<u32>(sport) << 16) + dport));
}

u32
secure_ipv6_port_ephemeral(const u32 *saddr, const u32 *daddr, u16 dport)
{
	net_secret_init();
	return ipv6_hash_word0(saddr, daddr, dport);
}

} // namespace kernel
