// The three backing devices of MTD devices, chosen by kind: RAM can be mapped for reading,
// writing and executing, ROM for reading and executing, and flash not at all (its
// mappings are private copies).
#include <kernel/mtd/mtd.h>
#include <kernel/pagecache/backing_dev.h>
#include <lib/compiler.h>

#include "mtd_internal.h"

namespace kernel {

namespace {

backing_dev_info mtd_bdi_unmap;
backing_dev_info mtd_bdi_romap;
backing_dev_info mtd_bdi_rwmap;

struct bdi_kind {
	backing_dev_info *bdi;
	const char *name;
	unsigned capabilities;
};

const bdi_kind kinds[] = {
	{&mtd_bdi_unmap, "mtd-unmap", BDI_CAP_MAP_COPY},
	{&mtd_bdi_romap, "mtd-romap",
	 BDI_CAP_MAP_COPY | BDI_CAP_MAP_DIRECT | BDI_CAP_READ_MAP | BDI_CAP_EXEC_MAP},
	{&mtd_bdi_rwmap, "mtd-rwmap",
	 BDI_CAP_MAP_COPY | BDI_CAP_MAP_DIRECT | BDI_CAP_READ_MAP | BDI_CAP_WRITE_MAP |
		 BDI_CAP_EXEC_MAP},
};
static_assert(BDI_CAP_MAP_COPY == 0x04 &&
	      (BDI_CAP_MAP_COPY | BDI_CAP_MAP_DIRECT | BDI_CAP_READ_MAP | BDI_CAP_EXEC_MAP) == 0x5c);

constexpr int KINDS = sizeof kinds / sizeof kinds[0];

} // namespace

__init int
mtd_bdi_init()
{
	for (int i = 0; i < KINDS; i++) {
		backing_dev_info *bdi = kinds[i].bdi;
		bdi->name = kinds[i].name;
		bdi->capabilities = kinds[i].capabilities;
		int err = bdi_init(bdi);
		if (!err)
			err = bdi_register(bdi, nullptr, "%s", kinds[i].name);
		if (err) {
			bdi_destroy(bdi);
			while (i--)
				bdi_destroy(kinds[i].bdi);
			return err;
		}
	}
	return 0;
}

__init void
mtd_bdi_exit()
{
	for (const bdi_kind &kind : kinds)
		bdi_destroy(kind.bdi);
}

backing_dev_info *
mtd_bdi_for(u8 type)
{
	if (type == MTD_RAM)
		return &mtd_bdi_rwmap;
	if (type == MTD_ROM)
		return &mtd_bdi_romap;
	return &mtd_bdi_unmap;
}

} // namespace kernel
