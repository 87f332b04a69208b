// The cost of one small per-CPU area taken and given back.
#include <kernel/kbench.h>
#include <kernel/mm/percpu/percpu.h>

namespace kernel {

namespace {

constexpr u32 rounds = 1000;

KBENCH(percpu_alloc_free_16_bytes, "pair")
{
	u32 done = 0;
	for (u32 i = 0; i < rounds; i++) {
		void *p = __alloc_percpu(16, 4);
		if (!p)
			break;
		free_percpu(p);
		done++;
	}
	return done;
}

} // namespace

} // namespace kernel
