// What randomness costs: bytes from the non-blocking pool (two SHA-1 blocks per 10 bytes),
// the interrupt sampler on its fast path, and get_random_int.
#include <kernel/irq/irqflags.h>
#include <kernel/kbench.h>
#include <kernel/random.h>
#include <kernel/time/jiffies.h>

#include "random_pool.h"

namespace kernel {

KBENCH(get_random_bytes, "byte")
{
	static u8 buffer[1000];
	get_random_bytes(buffer, sizeof(buffer));
	return sizeof(buffer);
}

KBENCH(random_add_irq_event, "interrupt")
{
	irq_guard guard;
	irq_fast_pool_cpu0.last_transfer = jiffies;
	irq_fast_pool_cpu0.count = 0;
	kbench_setup_done();
	for (int i = 0; i < 63; i++)
		random_add_irq_event(7, 0);
	return 63;
}

KBENCH(get_random_int, "call")
{
	u32 sum = 0;
	for (int i = 0; i < 100; i++)
		sum += get_random_int();
	(void)sum;
	return 100;
}

} // namespace kernel
