// Frames from fuzz input, as the receive path would hand them over.
#include <sanitizer/asan_interface.h>

#include <cstdlib>
#include <cstring>

#include "fuzz.h"

namespace fuzz {

void
skb_caches_ensure()
{
	static const bool caches_ready = (kernel::skb_caches_init(), true);
	(void)caches_ready;
}

kernel::sk_buff *
skb_from(const uint8_t *data, size_t len, unsigned headroom)
{
	skb_caches_ensure();
	kernel::sk_buff *skb = kernel::alloc_skb(static_cast<unsigned>(headroom + len), kernel::GFP_ATOMIC);
	if (!skb)
		std::abort();
	kernel::skb_reserve(skb, headroom);
	std::memcpy(kernel::skb_put(skb, static_cast<unsigned>(len)), data, len);
	ASAN_POISON_MEMORY_REGION(skb->tail, static_cast<size_t>(skb->end - skb->tail));
	return skb;
}

} // namespace fuzz
