// The generators' seeds over the system's life: timing values at start-up, the random pool
// once late start-up has it, again when the pool is ready, then 32 pool bits mixed in every
// 40 to 79 seconds so that a state seen once does not give the sequence away for good.
#include <asm/cpu_data.h>
#include <asm/mipsregs.h>
#include <kernel/init/initcall.h>
#include <kernel/irq/irqflags.h>
#include <kernel/random.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/time.h>
#include <kernel/time/timer.h>
#include <lib/compiler.h>
#include <lib/prandom.h>

#include "prandom_reseed.h"

namespace kernel {

namespace {

constexpr unsigned long RESEED_SLACK = 100;	// jiffies: one second
constexpr u32 RESEED_MIN_SECONDS = 40;
constexpr u32 RESEED_SPREAD_SECONDS = 40;

bool reseeded_from_pool;
wheel_timer reseed_timer;

// The processor's timing value: the cycle counter where it has one, else the TLB's random
// index, else nothing.
u32
boot_timing_value()
{
	const u32 prid = cpu_data[0].processor_id;
	const u32 company = (prid >> 16) & 0xff, implementation = (prid >> 8) & 0xff;
	if (company || (cpu_has(cpu_option::counter) && prid > 0x44f))
		return read_c0_count();
	if (implementation == 3 || implementation == 6)
		return 0;
	return read_c0_register(1, 0);
}

void
reseed_states(bool late)
{
	irq_guard guard;
	if (reseeded_from_pool && !late)
		return;
	reseeded_from_pool = true;
	u32 words[4];
	get_random_bytes(words, sizeof words);
	prandom_seed_full(words);
}

} // namespace

void
prandom_reseed_timer(unsigned long)
{
	u32 entropy;
	get_random_bytes(&entropy, sizeof entropy);
	prandom_seed(entropy);
	const u32 spread = u32((u64(prandom_u32()) * RESEED_SPREAD_SECONDS) >> 32);
	mod_timer(&reseed_timer, jiffies + msecs_to_jiffies((RESEED_MIN_SECONDS + spread) * 1000));
}

unsigned long
prandom_reseed_due()
{
	return timer_pending(&reseed_timer) ? reseed_timer.expires : 0;
}

namespace {

__init int
prandom_boot_init()
{
	prandom_boot_seed(boot_timing_value());
	return 0;
}
core_initcall(prandom_boot_init);

__init int
prandom_reseed_init()
{
	reseed_states(false);
	setup_timer(&reseed_timer, prandom_reseed_timer, 0);
	set_timer_slack(&reseed_timer, int(RESEED_SLACK));
	reseed_timer.expires = jiffies + msecs_to_jiffies(RESEED_MIN_SECONDS * 1000);
	add_timer(&reseed_timer);
	return 0;
}
late_initcall(prandom_reseed_init);

} // namespace

void
prandom_reseed_from_pool()
{
	reseed_states(true);
}

} // namespace kernel
