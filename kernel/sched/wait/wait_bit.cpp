// Bit and counter waits on the hashed queues of the memory zones' wait tables.
//
// The queue of (word w, bit b) is entry ((w * 32 + b) * 0x9E370001 mod 2^32) >> (32 - bits)
// of the table of the zone that holds w; a counter at w uses the queue of (w, 0). Before the
// zones have their tables (early start-up) a small table of this file stands in.
#include <kernel/errno.h>
#include <kernel/mm/mm_types.h>
#include <kernel/mm/mmzone.h>
#include <kernel/mm/page.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/sched_sleep.h>
#include <kernel/sched/wait_bit.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/timer.h>

#include "wait_internal.h"

namespace kernel {

namespace {

constexpr u32 GOLDEN_RATIO_PRIME_32 = 0x9e370001;
constexpr unsigned EARLY_TABLE_BITS = 4;

wait_queue_head early_table[1u << EARLY_TABLE_BITS];
bool early_table_ready;

wait_queue_head *
hashed_queue(wait_queue_head *table, unsigned long bits, const void *word, int bit)
{
	u32 hash = (static_cast<u32>(reinterpret_cast<uintptr_t>(word)) * 32 + static_cast<u32>(bit)) *
		   GOLDEN_RATIO_PRIME_32;
	return &table[bits ? hash >> (32 - bits) : 0];
}

wait_queue_head *
early_queue(const void *word, int bit)
{
	if (!early_table_ready) {
		for (wait_queue_head &q : early_table)
			init_waitqueue_head(&q);
		early_table_ready = true;
	}
	return hashed_queue(early_table, EARLY_TABLE_BITS, word, bit);
}

bool
key_bit_busy(const wait_bit_key *key)
{
	if (key->bit_nr == WAIT_ATOMIC_T_BIT_NR)
		return atomic_read(static_cast<atomic_t *>(key->flags)) != 0;
	return word_bit_set(key->flags, key->bit_nr);
}

bool
test_and_set_word_bit(void *word, int bit)
{
	unsigned long mask = 1ul << (bit % 32);
	unsigned long *w = static_cast<unsigned long *>(word) + bit / 32;
	return __atomic_fetch_or(w, mask, __ATOMIC_SEQ_CST) & mask;
}

void
bit_queue_init(wait_bit_queue *entry, void *word, int bit, unsigned long timeout,
	       wait_queue_func func)
{
	entry->key = {word, bit, timeout};
	init_waitqueue_func_entry(&entry->wait, get_current(), func);
}

bool
current_signal_pending()
{
	task_struct *p = get_current();
	return p && signal_pending_for_state(p->run_state, p);
}

int
wake_atomic_t_function(wait_queue_entry *entry, unsigned int mode, int wake_flags, void *arg)
{
	auto *key = static_cast<wait_bit_key *>(arg);
	wait_bit_queue *waiter = container_of(entry, wait_bit_queue, wait);
	if (waiter->key.flags != key->flags || waiter->key.bit_nr != key->bit_nr ||
	    atomic_read(static_cast<atomic_t *>(key->flags)) != 0)
		return 0;
	return autoremove_wake_function(entry, mode, wake_flags, key);
}

int
sleep_until_key_timeout(wait_bit_key *key, long (*sleep)(long))
{
	if (current_signal_pending())
		return 1;
	unsigned long now = jiffies;
	if (time_after_eq(now, key->timeout))
		return -EAGAIN;
	(void)sleep(static_cast<long>(key->timeout - now));
	return 0;
}

// The zone whose wait table serves word: null outside the directly mapped memory that the
// memory map describes (a vmalloc address, or before the map exists).
zone *
zone_of_word(const void *word)
{
	constexpr uintptr_t KSEG0 = 0x80000000, KSEG0_SIZE = 0x20000000;
	uintptr_t addr = reinterpret_cast<uintptr_t>(word);
	if (!mem_map || addr - KSEG0 >= KSEG0_SIZE)
		return nullptr;
	unsigned long pfn = (addr - KSEG0) >> PAGE_SHIFT;
	if (pfn < mem_map_first_pfn || pfn - mem_map_first_pfn >= pgdat.node_spanned_pages)
		return nullptr;
	zone *z = page_zone_of(word);
	return zone_spans_pfn(z, pfn) ? z : nullptr;
}

} // namespace

wait_queue_head *
bit_waitqueue(void *word, int bit)
{
	zone *z = zone_of_word(word);
	if (!z || !z->wait_table)
		return early_queue(word, bit);
	return hashed_queue(z->wait_table, z->wait_table_bits, word, bit);
}

int
wake_bit_function(wait_queue_entry *entry, unsigned int mode, int wake_flags, void *arg)
{
	auto *key = static_cast<wait_bit_key *>(arg);
	wait_bit_queue *waiter = container_of(entry, wait_bit_queue, wait);
	if (waiter->key.flags != key->flags || waiter->key.bit_nr != key->bit_nr ||
	    word_bit_set(key->flags, key->bit_nr))
		return 0;
	return autoremove_wake_function(entry, mode, wake_flags, key);
}

int
__wait_on_bit(wait_queue_head *q, wait_bit_queue *entry, wait_bit_action action, unsigned int mode)
{
	int ret = 0;
	do {
		prepare_to_wait(q, &entry->wait, static_cast<long>(mode));
		if (key_bit_busy(&entry->key))
			ret = action(&entry->key);
	} while (key_bit_busy(&entry->key) && !ret);
	finish_wait(q, &entry->wait);
	return ret;
}

int
out_of_line_wait_on_bit(void *word, int bit, wait_bit_action action, unsigned int mode)
{
	wait_bit_queue entry;
	bit_queue_init(&entry, word, bit, 0, wake_bit_function);
	return __wait_on_bit(bit_waitqueue(word, bit), &entry, action, mode);
}

int
out_of_line_wait_on_bit_timeout(void *word, int bit, wait_bit_action action, unsigned int mode,
				unsigned long timeout)
{
	wait_bit_queue entry;
	bit_queue_init(&entry, word, bit, jiffies + timeout, wake_bit_function);
	return __wait_on_bit(bit_waitqueue(word, bit), &entry, action, mode);
}

int
__wait_on_bit_lock(wait_queue_head *q, wait_bit_queue *entry, wait_bit_action action,
		   unsigned int mode)
{
	do {
		prepare_to_wait_exclusive(q, &entry->wait, static_cast<long>(mode));
		if (!key_bit_busy(&entry->key))
			continue;
		int ret = action(&entry->key);
		if (ret) {
			// Pass on a wake-up this waiter may have consumed.
			abort_exclusive_wait(q, &entry->wait, mode, &entry->key);
			return ret;
		}
	} while (test_and_set_word_bit(entry->key.flags, entry->key.bit_nr));
	finish_wait(q, &entry->wait);
	return 0;
}

int
out_of_line_wait_on_bit_lock(void *word, int bit, wait_bit_action action, unsigned int mode)
{
	wait_bit_queue entry;
	bit_queue_init(&entry, word, bit, 0, wake_bit_function);
	return __wait_on_bit_lock(bit_waitqueue(word, bit), &entry, action, mode);
}

int
bit_wait(wait_bit_key *)
{
	if (current_signal_pending())
		return 1;
	schedule();
	return 0;
}

int
bit_wait_io(wait_bit_key *)
{
	if (current_signal_pending())
		return 1;
	io_schedule();
	return 0;
}

int
bit_wait_timeout(wait_bit_key *key)
{
	return sleep_until_key_timeout(key, schedule_timeout);
}

int
bit_wait_io_timeout(wait_bit_key *key)
{
	return sleep_until_key_timeout(key, sched_io_wait_timeout);
}

void
__wake_up_bit(wait_queue_head *q, void *word, int bit)
{
	wait_bit_key key = {word, bit, 0};
	if (waitqueue_active(q))
		__wake_up(q, TASK_NORMAL, 1, &key);
}

void
wake_up_bit(void *word, int bit)
{
	__wake_up_bit(bit_waitqueue(word, bit), word, bit);
}

int
out_of_line_wait_on_atomic_t(atomic_t *counter, int (*action)(atomic_t *), unsigned int mode)
{
	wait_queue_head *q = bit_waitqueue(counter, 0);
	wait_bit_queue entry;
	bit_queue_init(&entry, counter, WAIT_ATOMIC_T_BIT_NR, 0, wake_atomic_t_function);
	int ret = 0;
	do {
		prepare_to_wait(q, &entry.wait, static_cast<long>(mode));
		if (atomic_read(counter) == 0)
			break;
		ret = action(counter);
	} while (!ret && atomic_read(counter) != 0);
	finish_wait(q, &entry.wait);
	return ret;
}

void
wake_up_atomic_t(atomic_t *counter)
{
	wait_bit_key key = {counter, WAIT_ATOMIC_T_BIT_NR, 0};
	__wake_up(bit_waitqueue(counter, 0), TASK_NORMAL, 1, &key);
}

} // namespace kernel
