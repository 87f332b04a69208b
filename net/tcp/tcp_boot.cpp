// TCP's start-up: the established and bind tables sized from memory (or "thash_entries="),
// the bind-bucket cache, the orphan, TIME-WAIT and SYN-backlog limits that follow from the
// table size, the memory limits and buffer defaults, the metrics cache, and Reno as the
// first algorithm.
#include <kernel/init/init_options.h>
#include <kernel/mm/slab/kmem_cache.h>
#include <kernel/mm/mm_init.h>
#include <kernel/net/tcp/inet_hashtables.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/tcp/request_sock.h>
#include <kernel/net/tcp/tcp.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>
#include <lib/compiler.h>
#include <lib/text/kstrtox.h>
#include "tcp_cong.h"
#include "metrics/tcp_metrics.h"

namespace kernel {

// Sets up TCP's global state at boot in steps that feed each other. tcp_boot_init sizes the
// established table first; the mask it leaves in tcp_hashinfo then sets the request for the bind
// table and the connection limits. The memory limits depend on free buffer pages alone. The
// "thash_entries=" option has to be parsed before this runs, since only the first allocation reads
// it.
atomic_t tcp_memory_allocated;
int tcp_memory_pressure;
s64 tcp_sockets_allocated;
s64 tcp_orphan_count;
unsigned long thash_entries;
int sysctl_max_syn_backlog = 128;

namespace {

constexpr int TCP_TABLE_SCALE = 17;	// one bucket per 128 KB
constexpr unsigned long TCP_EHASH_MAX = 512 * 1024;
constexpr unsigned long TCP_BHASH_MAX = 64 * 1024;

// Returns 1 when the value was taken. A missing or unparsable number returns 0 and leaves
// thash_entries as it was; base 0 also accepts hex such as 0x10000.
__init int
thash_entries_setup(char *text)
{
	if (!text)
		return 0;
	unsigned long value;
	if (kstrtoul(text, 0, &value))
		return 0;
	thash_entries = value;
	return 1;
}

void
established_table_init()
{
	unsigned shift = 0, mask = 0;
	auto *chains = static_cast<hlist_head *>(
		boot_hash_table_alloc("TCP established", sizeof(hlist_head), thash_entries,
				      TCP_TABLE_SCALE, 0, &shift, &mask, 0, TCP_EHASH_MAX));
	// An empty chain here ends in a marker built from its own index, not in null as in the bind
	// table, so every bucket must be filled in before use.
	for (unsigned i = 0; i <= mask; i++)
		chains[i].first = inet_ehash_chain_end(i);
	tcp_hashinfo.est_table = chains;
	tcp_hashinfo.est_mask = mask;
	tcp_hashinfo.lock_mask = 255;
}

// Must follow established_table_init: it asks for as many buckets as est_mask + 1, capped at
// TCP_BHASH_MAX.
void
bind_table_init()
{
	unsigned shift = 0, mask = 0;
	auto *chains = static_cast<hlist_head *>(boot_hash_table_alloc(
		"TCP bind", sizeof(hlist_head), tcp_hashinfo.est_mask + 1, TCP_TABLE_SCALE, 0,
		&shift, &mask, 0, TCP_BHASH_MAX));
	for (unsigned i = 0; i <= mask; i++)
		chains[i].first = nullptr;
	tcp_hashinfo.bind_table = chains;
	tcp_hashinfo.bind_size = 1u << shift;
}

void
limits_from_table_size(unsigned chains)
{
	netns_ipv4 &s = init_net.ipv4;
	s.sysctl_tcp_max_tw_buckets = int(chains / 2);
	s.sysctl_tcp_max_orphans = int(chains / 2);
	// The backlog grows only with large tables: 65536 chains give 256, while 32768 or fewer stay
	// at 128.
	sysctl_max_syn_backlog = chains / 256 > 128 ? int(chains / 256) : 128;
}

// L pages is an eighth of the free buffer pages, at least 128; buffers may take up to
// 1/128 of memory.
void
memory_limits()
{
	netns_ipv4 &s = init_net.ipv4;
	const unsigned long pages = nr_free_buffer_pages();
	const long limit = pages / 8 > 128 ? long(pages / 8) : 128;
	// Dividing first rounds down to a multiple of 4: a limit of 130 gives 96, 130 and 192.
	s.sysctl_tcp_mem[0] = limit / 4 * 3;
	s.sysctl_tcp_mem[1] = limit;
	s.sysctl_tcp_mem[2] = limit / 4 * 6;
	// In bytes: with 4 KiB pages, 1/128 of a page is 32.
	const unsigned long most = pages * 32;
	// The floor is applied last and so wins on small machines: 1000 pages give 32000, raised to
	// 65536 for sending and 87380 for receiving.
	auto clamp = [most](unsigned long floor, unsigned long ceiling) {
		const unsigned long v = most < ceiling ? most : ceiling;
		return int(v > floor ? v : floor);
	};
	s.sysctl_tcp_wmem[0] = 4096;
	s.sysctl_tcp_wmem[1] = 16384;
	s.sysctl_tcp_wmem[2] = clamp(65536, 4u << 20);
	s.sysctl_tcp_rmem[0] = 4096;
	s.sysctl_tcp_rmem[1] = 87380;
	s.sysctl_tcp_rmem[2] = clamp(87380, 6u << 20);
}

} // namespace

boot_option_register(thash_entries, "thash_entries=", thash_entries_setup);

__init void
tcp_boot_init()
{
	tcp_sockets_allocated = 0;
	tcp_orphan_count = 0;
	tcp_hashinfo.bucket_cache = kmem_cache_create(
		"tcp_bind_bucket", sizeof(tcp_bind_bucket), 0,
		CACHE_FLAG_LINE_ALIGN | CACHE_FLAG_PANIC, nullptr);
	established_table_init();
	bind_table_init();
	const unsigned chains = tcp_hashinfo.est_mask + 1;
	limits_from_table_size(chains);
	memory_limits();
	printk(KERN_INFO "TCP: Hash tables configured (established %u bind %u)\n", chains,
	       tcp_hashinfo.bind_size);
	tcp_metrics_subsys_init();
	if (tcp_register_congestion_control(&tcp_reno))
		panic("TCP: cannot register reno\n");
}

} // namespace kernel
