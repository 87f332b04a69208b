// A concatenated MTD device: its sub-devices end to end, the first at offset 0.
#pragma once

#include <kernel/container_of.h>
#include <kernel/mtd/mtd.h>

namespace kernel {

struct mtd_concat {
	mtd_device mtd;	// first
	int num_subdev;
	mtd_device **subdev;	// allocated right after the record
};

inline mtd_concat *
concat_of(mtd_device *mtd)
{
	return container_of(mtd, mtd_concat, mtd);
}

// The operation slots of a concatenated device.
void mtd_concat_set_ops(mtd_concat *concat, const mtd_device *first);

} // namespace kernel
