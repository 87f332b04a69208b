// The entropy pools inside the random driver: their records, the three pools, the queues
// and tunables, and the operations the device files build on (random_pool.cpp).
//
// A pool is an array of 32-bit words stirred by a twisted feedback shift register; its
// entropy count is kept in eighths of a bit and changed only by compare-and-swap so that
// credits from interrupts and debits from readers never lose an update.
#pragma once

#include <kernel/file/fcntl.h>
#include <kernel/sched/wait.h>
#include <kernel/types.h>
#include <kernel/uaccess/user_ptr.h>
#include <kernel/workqueue/work_queue.h>

namespace kernel {

struct pool_geometry {
	u32 bit_shift;		// log2(words) + 5
	u32 words;
	u32 bytes;
	u32 bits;
	int fractional_bits;	// bits x 8
	u32 taps[5];
};

constexpr u32 POOL_INITIALIZED = 1u << 0;
constexpr u32 POOL_LIMITED = 1u << 1;

constexpr int ENTROPY_SHIFT = 3;	// counts are in eighths of a bit
constexpr size_t EXTRACT_SIZE = 10;	// bytes per hashed block

struct entropy_pool {
	const pool_geometry *geometry;
	u32 *words;
	const char *name;
	entropy_pool *source;		// the input pool for an output pool, else null
	work_struct push_work;		// output pools only
	unsigned long last_pulled;	// jiffies
	u16 add_position;
	u16 input_rotation;
	int entropy_count;		// eighths of a bit, 0 to fractional bits
	int entropy_total;		// bits credited since init or the last push decision
	u32 flags;			// POOL_*
	bool primed;			// unused
	u8 last_data[EXTRACT_SIZE];	// unused
};

extern const pool_geometry input_pool_geometry;
extern const pool_geometry output_pool_geometry;

extern entropy_pool input_pool;
extern entropy_pool blocking_pool;
extern entropy_pool nonblocking_pool;

// Tunables, shown under /proc/sys/kernel/random.
extern int random_poolsize;
extern int random_read_wakeup_bits;
extern int random_write_wakeup_bits;
extern int random_min_urandom_seed;

// Readers of /dev/random, writers (feeders), and waiters for the non-blocking pool.
extern wait_queue_head random_read_wait;
extern wait_queue_head random_write_wait;
extern wait_queue_head urandom_init_wait;
extern fasync_entry *random_fasync;

inline bool
pool_initialized(const entropy_pool *pool)
{
	return pool->flags & POOL_INITIALIZED;
}

// The input pool's estimate in whole bits.
inline int
input_pool_bits()
{
	return input_pool.entropy_count >> ENTROPY_SHIFT;
}

// The processor's cycle counter (Count, else Random, else 0).
[[nodiscard]] u32 random_cycle_count();

void pool_mix_bytes(entropy_pool *pool, const void *in, size_t n);
// The same with interrupts off.
void pool_mix_bytes_locked(entropy_pool *pool, const void *in, size_t n);
// Negative bits debit.
void pool_credit_bits(entropy_pool *pool, int bits);
[[nodiscard]] size_t pool_debit(entropy_pool *pool, size_t n, size_t minimum, size_t reserve);
void pool_extract_block(entropy_pool *pool, u8 out[EXTRACT_SIZE]);
// Bytes produced (may be fewer than asked of a limited pool).
size_t pool_extract(entropy_pool *pool, void *buf, size_t n, size_t minimum, size_t reserve);
// Bytes copied or a negative error; may sleep.
[[nodiscard]] ssize_t pool_extract_user(entropy_pool *pool, user_ptr<char> buf, size_t n);
void pool_refill_check(entropy_pool *pool, size_t n);
void pool_refill(entropy_pool *pool, size_t n);
// 0 or -EFAULT; mixes without credit; may sleep.
[[nodiscard]] int pool_write_user(entropy_pool *pool, user_ptr<const char> buf, size_t n);
void pool_seed_boot(entropy_pool *pool);

// The interrupt sampler of one processor.
struct irq_fast_pool {
	u32 words[4];
	unsigned long last_transfer;	// jiffies
	u16 register_index;
	u8 count;
};
extern irq_fast_pool irq_fast_pool_cpu0;

struct timer_event_state {
	unsigned long last_time;
	long last_delta;
	long last_delta2;
	bool dont_count;
};
void timer_event_randomness(timer_event_state *state, unsigned number);

} // namespace kernel
