// Frames from fuzz input and the leak check of a run.
#include "fuzz.h"

#include <sanitizer/asan_interface.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host_doubles.h"

namespace fuzz {

kernel::sk_buff *
skb_from(const uint8_t *data, size_t len, unsigned headroom)
{
	static const bool caches_ready = (kernel::skb_caches_init(), true);
	(void)caches_ready;
	kernel::sk_buff *skb = kernel::alloc_skb(static_cast<unsigned>(headroom + len), kernel::GFP_ATOMIC);
	if (!skb)
		std::abort();
	kernel::skb_reserve(skb, headroom);
	std::memcpy(kernel::skb_put(skb, static_cast<unsigned>(len)), data, len);
	ASAN_POISON_MEMORY_REGION(skb->tail, static_cast<size_t>(skb->end - skb->tail));
	return skb;
}

void
fail(const char *what)
{
	std::fprintf(stderr, "fuzz: %s\n", what);
	std::abort();
}

void
check_no_leaks(int allocations_before)
{
	if (host_double::live_allocations != allocations_before) {
		std::fprintf(stderr, "fuzz: %d kmalloc blocks left behind\n",
			     host_double::live_allocations - allocations_before);
		std::abort();
	}
}

} // namespace fuzz
