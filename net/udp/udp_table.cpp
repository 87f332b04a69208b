// The two socket tables, made once at boot and never resized, the address-port hash that
// places socks in the secondary array, the "uhash_entries=" boot option, and the checksum
// and drop helpers every UDP file shares.
#include <kernel/checksum.h>
#include <kernel/fs/inode.h>
#include <kernel/init/init_options.h>
#include <kernel/mm/mm_init.h>
#include <kernel/net/core/datagram.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/net_utils.h>
#include <kernel/net/core/socket.h>
#include <kernel/net/udp/udp.h>
#include <lib/compiler.h>
#include <lib/hash.h>
#include <lib/text/kstrtox.h>

#include "udp_internal.h"

namespace kernel {

udp_hash_table udp_table;
udp_hash_table udplite_table;

namespace {

constexpr unsigned long UDP_HTABLE_SIZE_MIN = 256;
constexpr unsigned long UDP_HTABLE_SIZE_MAX = 65536;
constexpr int UDP_HTABLE_SCALE = 21;	// one slot per 2 MB
// A port's low byte then names its primary slots for the port summary.
static_assert(UDP_HTABLE_SIZE_MIN >= sizeof(inet_port_summary::taken));

unsigned long uhash_entries;

__init int
uhash_entries_setup(char *text)
{
	if (!text)
		return 0;
	unsigned long value;
	if (kstrtoul(text, 0, &value))
		return 0;
	uhash_entries = value && value < UDP_HTABLE_SIZE_MIN ? UDP_HTABLE_SIZE_MIN : value;
	return 1;
}

} // namespace

boot_option_register(uhash_entries, "uhash_entries=", uhash_entries_setup);

u32
udp4_addr_port_hash(u32 addr, unsigned port)
{
	// lookup3 of one word with initial value 0.
	u32 a, b, c;
	a = b = c = 0xdeadbeef + (1 << 2);
	a += addr;
	lookup3_final(a, b, c);
	return c ^ port;
}

__init void
udp_table_setup(udp_hash_table *table, const char *name)
{
	unsigned log = 0, mask = 0;
	auto *slots = static_cast<udp_hash_slot *>(boot_hash_table_alloc(
		name, 2 * sizeof(udp_hash_slot), uhash_entries, UDP_HTABLE_SCALE, 0, &log, &mask,
		UDP_HTABLE_SIZE_MIN, UDP_HTABLE_SIZE_MAX));
	table->hash = slots;
	table->hash2 = slots + mask + 1;
	table->mask = mask;
	table->log = log;
	for (unsigned i = 0; i <= mask; i++) {
		table->hash[i].head.first = nulls_marker(i);
		table->hash[i].count = 0;
		table->hash2[i].head.first = nulls_marker(i);
		table->hash2[i].count = 0;
	}
}

bool
udp_csum_verify(sk_buff *skb)
{
	if (udp_csum_known_good(skb))
		return true;
	if (skb->csum_failed)
		return false;
	const udp_skb_cb *cb = UDP_SKB_CB(skb);
	if (cb->partial_cov)
		return !__skb_checksum_complete_head(skb, cb->cscov);
	return !__skb_checksum_complete(skb);
}

void
udp_drop(sock *sk, sk_buff *skb, bool csum)
{
	net_namespace *net = udp_sock_net(sk);
	const bool lite = udp_is_lite(sk);
	if (csum)
		udp_stats_inc(net, UDP_MIB_CSUMERRORS, lite);
	udp_stats_inc(net, UDP_MIB_INERRORS, lite);
	atomic_inc(&sk->drops);
	kfree_skb(skb);
}

u32
udp_sock_uid(const sock *sk)
{
	return sk->sk_socket ? socket_inode(sk->sk_socket)->uid : 0;
}

bool
udp_may_log()
{
	return net_msg_warn && net_ratelimit();
}

} // namespace kernel
