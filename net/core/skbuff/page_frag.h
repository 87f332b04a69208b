// What the receive-buffer allocation needs of the page-fragment cache beyond its header.
#pragma once

#include <kernel/mm/gfp.h>

namespace kernel {

struct page;

// As netdev_frag_alloc, and *block is the compound page the fragment lies in: the caller
// needs it and would otherwise find it again from the address.
[[nodiscard]] void *netdev_frag_take(unsigned size, gfp_t gfp, page **block);
// The same with interrupts off already, so that the caller can take the buffer's head in
// the same section.
[[nodiscard]] void *netdev_frag_take_irqs_off(unsigned size, gfp_t gfp, page **block);

} // namespace kernel
