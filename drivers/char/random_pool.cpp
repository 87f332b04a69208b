// The entropy pools: mixing samples in, crediting and debiting the entropy estimate,
// extracting bytes by hashing a pool with SHA-1, moving entropy from the input pool into
// the two output pools, and the event sources (interrupts, input events, device
// identities, hardware generators) with the boot seeding.
//
// Layers: mixing and counting on one pool; extraction on top (an output pool refills from
// its source before it is debited); the event sources on top of mixing and crediting.
// Locks: none of their own. Mixing runs with interrupts off (one processor), counts change
// by compare-and-swap, and the output pools' pushes run on system_wq.
#include <asm/cpu_data.h>
#include <asm/mipsregs.h>
#include <kernel/container_of.h>
#include <kernel/errno.h>
#include <kernel/init/init.h>
#include <kernel/init/initcall.h>
#include <kernel/irq/irqflags.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>
#include <kernel/random.h>
#include <kernel/sched/cond_resched.h>
#include <kernel/sched/kthread.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/sched_sleep.h>
#include <kernel/signal/signal.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/timekeeping.h>
#include <kernel/time/timer.h>
#include <kernel/uaccess/uaccess.h>
#include <kernel/utsname.h>
#include <lib/atomic.h>
#include <lib/compiler.h>
#include <lib/digest/cryptohash.h>
#include <lib/string.h>
#include <uapi/signal.h>

#include "prandom_reseed.h"
#include "random_pool.h"

namespace kernel {

namespace {

constexpr u32 INPUT_POOL_WORDS = 128;
constexpr u32 OUTPUT_POOL_WORDS = 32;

constexpr u32 twist_table[8] = {
	0x00000000, 0x3b6e20c8, 0x76dc4190, 0x4db26158,
	0xedb88320, 0xd6d6a3e8, 0x9b64c2b0, 0xa00ae278,
};

u32 input_words[INPUT_POOL_WORDS];
u32 blocking_words[OUTPUT_POOL_WORDS];
u32 nonblocking_words[OUTPUT_POOL_WORDS];

// The output pool the input pool pushed to last; pushes alternate between the two.
entropy_pool *last_pushed = &blocking_pool;

timer_event_state input_timer_state = {.last_time = static_cast<unsigned long>(-30000)};
unsigned input_last_value;

inline u32
rol32(u32 word, unsigned shift)
{
	shift &= 31;
	return shift ? (word << shift) | (word >> (32 - shift)) : word;
}

inline int
highest_bit(u32 x)
{
	return x ? 32 - __builtin_clz(x) : 0;
}

void
pool_push_work(work_struct *work)
{
	entropy_pool *pool = container_of(work, entropy_pool, push_work);
	pool_refill(pool, size_t(random_read_wakeup_bits / 8));
}

// Whether a pool holds at most three quarters of its capacity.
bool
pool_has_room(const entropy_pool *pool)
{
	return pool->entropy_count <= 3 * pool->geometry->fractional_bits / 4;
}

void
input_pool_credited()
{
	if (input_pool_bits() >= random_read_wakeup_bits) {
		wake_up_interruptible(&random_read_wait);
		kill_fasync(&random_fasync, SIGIO, POLL_IN);
	}
	if (input_pool_bits() <= random_write_wakeup_bits || !pool_initialized(&input_pool) ||
	    input_pool.entropy_total < 2 * random_read_wakeup_bits)
		return;
	entropy_pool *other = last_pushed == &blocking_pool ? &nonblocking_pool : &blocking_pool;
	if (pool_has_room(other))
		last_pushed = other;
	if (pool_has_room(last_pushed) && system_wq && last_pushed->push_work.func) {
		queue_work(system_wq, &last_pushed->push_work);
		input_pool.entropy_total = 0;
	}
}

// Events go to the non-blocking pool until it is ready, so that it becomes ready soon.
entropy_pool *
event_target()
{
	return pool_initialized(&nonblocking_pool) ? &input_pool : &nonblocking_pool;
}

void
fast_mix(irq_fast_pool *f)
{
	u32 a = f->words[0], b = f->words[1], c = f->words[2], d = f->words[3];
	constexpr unsigned rotations[4][2] = {{6, 27}, {16, 14}, {6, 27}, {16, 14}};
	for (const auto &r : rotations) {
		a += b;
		c += d;
		b = rol32(b, r[0]);
		d = rol32(d, r[1]);
		d ^= a;
		b ^= c;
	}
	f->words[0] = a;
	f->words[1] = b;
	f->words[2] = c;
	f->words[3] = d;
	f->count++;
}

} // namespace

const pool_geometry input_pool_geometry = {
	.bit_shift = 12, .words = INPUT_POOL_WORDS, .bytes = INPUT_POOL_WORDS * 4,
	.bits = INPUT_POOL_WORDS * 32, .fractional_bits = int(INPUT_POOL_WORDS * 32) << ENTROPY_SHIFT,
	.taps = {104, 76, 51, 25, 1},
};
const pool_geometry output_pool_geometry = {
	.bit_shift = 10, .words = OUTPUT_POOL_WORDS, .bytes = OUTPUT_POOL_WORDS * 4,
	.bits = OUTPUT_POOL_WORDS * 32, .fractional_bits = int(OUTPUT_POOL_WORDS * 32) << ENTROPY_SHIFT,
	.taps = {26, 19, 14, 7, 1},
};

entropy_pool input_pool = {
	.geometry = &input_pool_geometry, .words = input_words, .name = "input",
	.flags = POOL_LIMITED,
};
entropy_pool blocking_pool = {
	.geometry = &output_pool_geometry, .words = blocking_words, .name = "blocking",
	.source = &input_pool, .flags = POOL_LIMITED,
};
entropy_pool nonblocking_pool = {
	.geometry = &output_pool_geometry, .words = nonblocking_words, .name = "nonblocking",
	.source = &input_pool,
};

int random_poolsize = int(INPUT_POOL_WORDS * 32);
int random_read_wakeup_bits = 64;
int random_write_wakeup_bits = 896;
int random_min_urandom_seed = 60;

wait_queue_head random_read_wait = {{&random_read_wait.task_list, &random_read_wait.task_list}};
wait_queue_head random_write_wait = {{&random_write_wait.task_list, &random_write_wait.task_list}};
wait_queue_head urandom_init_wait = {{&urandom_init_wait.task_list, &urandom_init_wait.task_list}};
fasync_entry *random_fasync;

irq_fast_pool irq_fast_pool_cpu0;

u32
random_cycle_count()
{
	if (cpu_has(cpu_option::counter))
		return read_c0_count();
	return read_c0_register(1, 0);
}

// A twisted generalized feedback shift register: each byte, sign-extended and rotated,
// is folded with the five tap words and the twist table into the word before the last
// position. Not cryptographic; extraction hashes the result.
void
pool_mix_bytes(entropy_pool *pool, const void *in, size_t n)
{
	const pool_geometry *g = pool->geometry;
	const u32 mask = g->words - 1;
	const auto *bytes = static_cast<const s8 *>(in);
	u32 i = pool->add_position;
	unsigned rotation = pool->input_rotation;
	while (n--) {
		u32 w = rol32(u32(s32(*bytes++)), rotation);
		i = (i - 1) & mask;
		w ^= pool->words[i];
		for (u32 tap : g->taps)
			w ^= pool->words[(i + tap) & mask];
		pool->words[i] = (w >> 3) ^ twist_table[w & 7];
		rotation = (rotation + (i ? 7 : 14)) & 31;
	}
	pool->add_position = u16(i);
	pool->input_rotation = u16(rotation);
}

void
pool_mix_bytes_locked(entropy_pool *pool, const void *in, size_t n)
{
	irq_guard guard;
	pool_mix_bytes(pool, in, n);
}

// Credits approach the capacity asymptotically: each step adds 3/4 of the credit scaled
// by the room left, in steps of at most half the pool so that a big credit cannot
// overshoot.
void
pool_credit_bits(entropy_pool *pool, int bits)
{
	if (!bits)
		return;
	const int size = pool->geometry->fractional_bits;
	const int shift = int(pool->geometry->bit_shift) + 5;
	int old_count, count;
	do {
		old_count = pool->entropy_count;
		count = old_count;
		int f = bits * (1 << ENTROPY_SHIFT);
		if (f < 0) {
			count += f;
		} else {
			int p = f;
			do {
				int a = p < size / 2 ? p : size / 2;
				count += int((u32(size - count) * u32(a) * 3) >> shift);
				p -= a;
			} while (count < size - 2 && p > 0);
		}
		if (count < 0) {
			printk(KERN_WARNING "random: negative entropy/overflow: pool %s count %d\n",
			       pool->name, count);
			warn_slowpath_null("drivers/char/random", 650);
			count = 0;
		} else if (count > size) {
			count = size;
		}
	} while (cmpxchg(&pool->entropy_count, old_count, count) != old_count);

	pool->entropy_total += bits;
	if (!pool_initialized(pool) && pool->entropy_total > 128) {
		pool->flags |= POOL_INITIALIZED;
		pool->entropy_total = 0;
		if (pool == &nonblocking_pool) {
			prandom_reseed_from_pool();
			wake_up_interruptible(&urandom_init_wait);
			printk(KERN_NOTICE "random: %s pool is initialized\n", pool->name);
		}
	}
	if (pool == &input_pool)
		input_pool_credited();
}

size_t
pool_debit(entropy_pool *pool, size_t n, size_t minimum, size_t reserve)
{
	if (pool->entropy_count > pool->geometry->fractional_bits)
		panic("random: pool %s count %d above its size", pool->name, pool->entropy_count);
	int old_count, count;
	size_t granted;
	do {
		old_count = pool->entropy_count;
		count = old_count;
		granted = n;
		if (count < 0) {
			printk(KERN_WARNING "random: negative entropy count: pool %s count %d\n",
			       pool->name, count);
			warn_slowpath_null("drivers/char/random", 1042);
			count = 0;
		}
		if (pool->flags & POOL_LIMITED) {
			size_t have = size_t(count) >> (ENTROPY_SHIFT + 3);
			size_t allowed = have > reserve ? have - reserve : 0;
			if (granted > allowed)
				granted = allowed;
		}
		if (granted < minimum)
			granted = 0;
		const u64 debit = u64(granted) << (ENTROPY_SHIFT + 3);
		count = debit >= u64(count) ? 0 : int(u64(count) - debit);
	} while (cmpxchg(&pool->entropy_count, old_count, count) != old_count);

	if (granted && (count >> ENTROPY_SHIFT) < random_write_wakeup_bits) {
		wake_up_interruptible(&random_write_wait);
		kill_fasync(&random_fasync, SIGIO, POLL_OUT);
	}
	return granted;
}

// Hashes the whole pool, stirs the hash back in (so the next block differs even without
// new input) and folds the 20-byte hash in half, so that the output never shows a hash
// value that was mixed back.
void
pool_extract_block(entropy_pool *pool, u8 out[EXTRACT_SIZE])
{
	u32 hash[SHA_DIGEST_WORDS];
	u32 workspace[SHA_WORKSPACE_WORDS];
	sha1_state_init(hash);
	{
		irq_guard guard;
		for (u32 i = 0; i < pool->geometry->words; i += 16)
			sha_transform(hash, reinterpret_cast<const u8 *>(&pool->words[i]), workspace);
		pool_mix_bytes(pool, hash, sizeof(hash));
	}
	memset(workspace, 0, sizeof(workspace));
	hash[0] ^= hash[3];
	hash[1] ^= hash[4];
	hash[2] ^= rol32(hash[2], 16);
	memcpy(out, hash, EXTRACT_SIZE);
	memset(hash, 0, sizeof(hash));
}

size_t
pool_extract(entropy_pool *pool, void *buf, size_t n, size_t minimum, size_t reserve)
{
	pool_refill_check(pool, n);
	n = pool_debit(pool, n, minimum, reserve);
	u8 block[EXTRACT_SIZE];
	auto *out = static_cast<u8 *>(buf);
	for (size_t left = n; left;) {
		pool_extract_block(pool, block);
		const size_t take = left < EXTRACT_SIZE ? left : EXTRACT_SIZE;
		memcpy(out, block, take);
		out += take;
		left -= take;
	}
	memset(block, 0, sizeof(block));
	return n;
}

ssize_t
pool_extract_user(entropy_pool *pool, user_ptr<char> buf, size_t n)
{
	pool_refill_check(pool, n);
	n = pool_debit(pool, n, 0, 0);
	u8 block[EXTRACT_SIZE];
	const bool long_request = n > 256;
	ssize_t copied = 0;
	ssize_t result = 0;
	while (size_t(copied) < n) {
		if (long_request && need_resched()) {
			if (signal_pending(get_current())) {
				if (!copied)
					result = -ERESTARTSYS;
				break;
			}
			schedule();
		}
		pool_extract_block(pool, block);
		const size_t left = n - size_t(copied);
		const size_t take = left < EXTRACT_SIZE ? left : EXTRACT_SIZE;
		if (copy_to_user(user_ptr<void>(buf.unsafe_address() + uintptr_t(copied)), block,
				 take)) {
			result = -EFAULT;
			break;
		}
		copied += ssize_t(take);
	}
	memset(block, 0, sizeof(block));
	return result ? result : copied;
}

void
pool_refill_check(entropy_pool *pool, size_t n)
{
	if (!pool->source || s64(pool->entropy_count) >= s64(n) << (ENTROPY_SHIFT + 3) ||
	    pool->entropy_count > pool->geometry->fractional_bits)
		return;
	if (!(pool->flags & POOL_LIMITED) && random_min_urandom_seed &&
	    time_before(jiffies, pool->last_pulled + unsigned(random_min_urandom_seed) * HZ))
		return;
	if (!(pool->flags & POOL_LIMITED))
		pool->last_pulled = jiffies;
	pool_refill(pool, n);
}

void
pool_refill(entropy_pool *pool, size_t n)
{
	u32 tmp[OUTPUT_POOL_WORDS];
	const size_t reserve = pool->flags & POOL_LIMITED ? 0 : size_t(random_read_wakeup_bits / 4);
	size_t bytes = n > size_t(random_read_wakeup_bits / 8) ? n : size_t(random_read_wakeup_bits / 8);
	if (bytes > sizeof(tmp))
		bytes = sizeof(tmp);
	const size_t got = pool_extract(pool->source, tmp, bytes,
					size_t(random_read_wakeup_bits / 8), reserve);
	pool_mix_bytes_locked(pool, tmp, got);
	pool_credit_bits(pool, int(got * 8));
	memset(tmp, 0, sizeof(tmp));
}

int
pool_write_user(entropy_pool *pool, user_ptr<const char> buf, size_t n)
{
	u32 chunk[16];
	uintptr_t at = buf.unsafe_address();
	while (n) {
		const size_t take = n < sizeof(chunk) ? n : sizeof(chunk);
		if (copy_from_user(chunk, user_ptr<const void>(at), take))
			return -EFAULT;
		pool_mix_bytes_locked(pool, chunk, take);
		at += take;
		n -= take;
		_cond_resched();
	}
	return 0;
}

void
timer_event_randomness(timer_event_state *state, unsigned number)
{
	struct {
		u32 jiffies_now;
		u32 cycles;
		u32 number;
	} sample = {u32(jiffies), random_cycle_count(), number};
	entropy_pool *target = event_target();
	pool_mix_bytes_locked(target, &sample, sizeof(sample));
	if (state->dont_count)
		return;
	const long delta = long(sample.jiffies_now - state->last_time);
	const long delta2 = delta - state->last_delta;
	const long delta3 = delta2 - state->last_delta2;
	state->last_time = sample.jiffies_now;
	state->last_delta = delta;
	state->last_delta2 = delta2;
	auto magnitude = [](long v) { return u32(v < 0 ? -v : v); };
	u32 d = magnitude(delta);
	if (magnitude(delta2) < d)
		d = magnitude(delta2);
	if (magnitude(delta3) < d)
		d = magnitude(delta3);
	const int bits = highest_bit(d >> 1);
	pool_credit_bits(target, bits < 11 ? bits : 11);
}

void
add_input_randomness(unsigned int type, unsigned int code, unsigned int value)
{
	if (u8(value) == u8(input_last_value))
		return;
	input_last_value = value;
	timer_event_randomness(&input_timer_state, (type << 4) ^ code ^ (code >> 4) ^ value);
}

namespace {

// Out of line, so that the 63 interrupts in 64 that only mix need no stack frame.
[[gnu::noinline]] void
fast_pool_transfer(irq_fast_pool *f, unsigned long now)
{
	entropy_pool *target = event_target();
	f->last_transfer = now;
	pool_mix_bytes(target, f->words, sizeof(f->words));
	f->count = 0;
	pool_credit_bits(target, 1);
}

} // namespace

// The interrupted frame is not at hand here, so the sampler takes the return address in
// place of the interrupted program counter and 0 in place of frame words.
void
random_add_irq_event(int irq, int irq_flags)
{
	(void)irq_flags;
	irq_fast_pool *f = &irq_fast_pool_cpu0;
	const u32 cycles = random_cycle_count();
	const unsigned long now = jiffies;
	f->words[0] ^= cycles ^ u32(irq);
	f->words[1] ^= u32(now);
	f->words[2] ^= u32(reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
	fast_mix(f);
	if (f->count < 64 && !time_after(now, f->last_transfer + HZ))
		return;
	fast_pool_transfer(f, now);
}

void
add_device_randomness(const void *buf, unsigned int size)
{
	const u32 t = random_cycle_count() ^ u32(jiffies);
	irq_guard guard;
	pool_mix_bytes(&input_pool, buf, size);
	pool_mix_bytes(&input_pool, &t, sizeof(t));
	pool_mix_bytes(&nonblocking_pool, buf, size);
	pool_mix_bytes(&nonblocking_pool, &t, sizeof(t));
}

void
add_hwgenerator_randomness(const char *buf, size_t count, size_t entropy_bits)
{
	(void)wait_event_interruptible(&random_write_wait, [] {
		return kthread_should_stop() || input_pool_bits() <= random_write_wakeup_bits;
	});
	pool_mix_bytes_locked(&input_pool, buf, count);
	pool_credit_bits(&input_pool, int(entropy_bits));
}

__init void
pool_seed_boot(entropy_pool *pool)
{
	const ktime_t now = ktime_get_real();
	pool_mix_bytes(pool, &now, sizeof(now));
	pool->last_pulled = jiffies;
	for (u32 i = 0; i < pool->geometry->bytes; i += 4) {
		const u32 cycles = random_cycle_count();
		pool_mix_bytes(pool, &cycles, sizeof(cycles));
	}
	pool_mix_bytes(pool, init_utsname(), sizeof(new_utsname));
}

namespace {

__init int
random_pools_init()
{
	INIT_WORK(&blocking_pool.push_work, pool_push_work);
	INIT_WORK(&nonblocking_pool.push_work, pool_push_work);
	pool_seed_boot(&input_pool);
	pool_seed_boot(&blocking_pool);
	pool_seed_boot(&nonblocking_pool);
	return 0;
}
early_initcall(random_pools_init);

} // namespace

} // namespace kernel
