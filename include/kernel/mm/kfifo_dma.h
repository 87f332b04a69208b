// A kfifo's spans as scatter lists for device transfers; the ring itself is the library's
// (lib/list/kfifo.h), and so are the calls that commit a record after the transfer.
#pragma once

#include <lib/list/kfifo.h>

namespace kernel {

// Scatter-list entries describing where a device may write (in) or read (out) up to len
// elements, or a record of len bytes, split at the buffer end and at every break in
// physical memory; the number of entries filled (nents must not be 0 for records). A
// stream's caller advances the counter itself after the transfer.
struct scatterlist;
[[nodiscard]] unsigned int __kfifo_dma_in_prepare(kfifo *fifo, scatterlist *sgl, int nents,
						  unsigned int len);
[[nodiscard]] unsigned int __kfifo_dma_out_prepare(kfifo *fifo, scatterlist *sgl, int nents,
						   unsigned int len);
[[nodiscard]] unsigned int __kfifo_dma_in_prepare_r(kfifo *fifo, scatterlist *sgl, int nents,
						    unsigned int len, size_t recsize);
[[nodiscard]] unsigned int __kfifo_dma_out_prepare_r(kfifo *fifo, scatterlist *sgl, int nents,
						     unsigned int len, size_t recsize);

} // namespace kernel
