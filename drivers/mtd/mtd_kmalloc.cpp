// Temporary buffers for whole-device transfers: as large as memory allows quietly, halving
// down to one write unit or a page, and only the last try may sleep and report failure.
#include <kernel/mm/gfp.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/mtd/mtd.h>

namespace kernel {

void *
mtd_kmalloc_up_to(const mtd_device *mtd, size_t *size)
{
	constexpr size_t CAP = 4 * 1024 * 1024;
	constexpr gfp_t QUIET = GFP_KERNEL | __GFP_NOWARN | __GFP_NORETRY | __GFP_NO_KSWAPD;
	const size_t unit = mtd->writesize ? mtd->writesize : 1;
	const size_t floor = unit > 4096 ? unit : 4096;
	if (*size > CAP)
		*size = CAP;
	while (*size > floor) {
		if (void *buf = kmalloc(*size, QUIET))
			return buf;
		*size >>= 1;
		*size = (*size + unit - 1) / unit * unit;
	}
	return kmalloc(*size, GFP_KERNEL);
}

} // namespace kernel
