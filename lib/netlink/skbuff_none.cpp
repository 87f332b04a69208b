// The network layer's socket buffers are not built yet. A subsystem not built yet has one
// strong stub file that says what absent means; the real subsystem replaces it in the build
// when it lands; no [[gnu::weak]] outside linker-section symbols and architecture hooks.
//
// Absent means: no socket buffer exists, so nothing can ask to extend one; a call stops the
// system.
#include <kernel/panic.h>
#include <kernel/skbuff.h>

namespace kernel {

u8 *
skb_put(sk_buff *, unsigned int)
{
	panic("skb_put: no socket buffer exists without the network layer\n");
}

} // namespace kernel
