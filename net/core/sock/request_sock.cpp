// The listener's table of pending connection requests: its size from the listen backlog,
// its publication in the request queue and its destruction with whatever requests are left.
// The table's hashing and timers are the transport's. The queue's lock is bottom-half
// disabling: the listener's timer and the receive softirq read the table pointer.
#include <kernel/errno.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/mm/slab/kmem_cache.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/mm/vmalloc.h>
#include <kernel/net/tcp/request_sock.h>
#include <kernel/printk/bug.h>
#include <kernel/random.h>

namespace kernel {

namespace {

// Tables up to this size are tried from kmalloc first.
constexpr size_t KMALLOC_TABLE_MAX = 32768;
constexpr int TABLE_MIN_REQUESTS = 8;

// The power of two above n: 8 gives 16, 100 gives 128.
u32
power_of_two_above(u32 n)
{
	u32 p = 1;
	while (p <= n)
		p <<= 1;
	return p;
}

u8
log2_of(u32 power)
{
	u8 log = 0;
	while ((1u << log) < power)
		log++;
	return log;
}

} // namespace

void
reqsk_free(request_sock *req)
{
	const request_sock_ops *ops = req->rsk_ops;
	if (ops->destructor)
		ops->destructor(req);
	kmem_cache_free(ops->slab, req);
}

int
reqsk_listen_queue_alloc(request_sock_queue *queue, int backlog)
{
	int n = backlog < sysctl_max_syn_backlog ? backlog : sysctl_max_syn_backlog;
	if (n < TABLE_MIN_REQUESTS)
		n = TABLE_MIN_REQUESTS;
	const u32 entries = power_of_two_above(static_cast<u32>(n));
	const size_t size = sizeof(listen_sock) + entries * sizeof(request_sock *);
	listen_sock *table = nullptr;
	if (size <= KMALLOC_TABLE_MAX)
		table = static_cast<listen_sock *>(
			kmalloc(size, GFP_KERNEL | __GFP_ZERO | __GFP_NOWARN | __GFP_NORETRY));
	if (!table)
		table = static_cast<listen_sock *>(vzalloc(size));
	if (!table)
		return -ENOMEM;
	table->max_qlen_log = log2_of(entries);
	get_random_bytes(&table->hash_rnd, sizeof table->hash_rnd);
	table->nr_table_entries = entries;
	queue->rskq_accept_head = nullptr;
	local_bh_disable();
	queue->listen_opt = table;
	local_bh_enable();
	return 0;
}

void
reqsk_listen_queue_free(listen_sock *table)
{
	kvfree(table);
}

void
reqsk_listen_queue_destroy(request_sock_queue *queue)
{
	local_bh_disable();
	listen_sock *table = queue->listen_opt;
	queue->listen_opt = nullptr;
	local_bh_enable();
	if (table->qlen) {
		for (u32 i = 0; i < table->nr_table_entries; i++) {
			while (request_sock *req = table->syn_table[i]) {
				table->syn_table[i] = req->dl_next;
				table->qlen--;
				reqsk_free(req);
			}
		}
	}
	if (table->qlen)
		warn_slowpath_null("net/core/request_sock", __LINE__);
	reqsk_listen_queue_free(table);
}

} // namespace kernel
