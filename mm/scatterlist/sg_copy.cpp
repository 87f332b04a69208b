// Copies between a scatter list and a linear buffer. They walk the list with an atomic
// mapping iterator and keep interrupts off around the copy loop, so they run in any
// context; the caller owns both the list and the buffer.
#include <kernel/mm/scatterlist.h>

#include <kernel/irq/irqflags.h>
#include <lib/string.h>

namespace kernel {

namespace {

size_t
sg_buffer_copy(scatterlist *sgl, unsigned nents, void *buf, size_t buflen, size_t skip,
	       bool to_buffer)
{
	sg_mapping_iter miter;
	unsigned flags = SG_MITER_ATOMIC | (to_buffer ? SG_MITER_FROM_SG : SG_MITER_TO_SG);
	char *linear = static_cast<char *>(buf);
	size_t copied = 0;

	sg_miter_start(&miter, sgl, nents, flags);
	if (!sg_miter_skip(&miter, skip))
		return 0;

	irq_guard irqs_off;
	while (copied < buflen && sg_miter_next(&miter)) {
		size_t len = miter.length < buflen - copied ? miter.length : buflen - copied;
		if (to_buffer)
			memcpy(linear + copied, miter.addr, len);
		else
			memcpy(miter.addr, linear + copied, len);
		miter.consumed = len;
		copied += len;
	}
	sg_miter_stop(&miter);
	return copied;
}

} // namespace

size_t
sg_copy_from_buffer(scatterlist *sgl, unsigned nents, const void *buf, size_t buflen)
{
	return sg_buffer_copy(sgl, nents, const_cast<void *>(buf), buflen, 0, false);
}

size_t
sg_copy_to_buffer(scatterlist *sgl, unsigned nents, void *buf, size_t buflen)
{
	return sg_buffer_copy(sgl, nents, buf, buflen, 0, true);
}

size_t
sg_pcopy_from_buffer(scatterlist *sgl, unsigned nents, const void *buf, size_t buflen,
		     size_t skip)
{
	return sg_buffer_copy(sgl, nents, const_cast<void *>(buf), buflen, skip, false);
}

size_t
sg_pcopy_to_buffer(scatterlist *sgl, unsigned nents, void *buf, size_t buflen, size_t skip)
{
	return sg_buffer_copy(sgl, nents, buf, buflen, skip, true);
}

} // namespace kernel
