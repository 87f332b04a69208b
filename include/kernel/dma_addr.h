// A bus address as a DMA engine sees it: 32 bits on this board.
#pragma once

#include <kernel/types.h>

namespace kernel {

using dma_addr_t = u32;

} // namespace kernel
