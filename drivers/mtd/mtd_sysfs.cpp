// The class "mtd": one class device "mtd%d" per registered MTD device with its attribute
// files, and a companion "mtd%dro" for the read-only character node, which has none.
#include <kernel/device/cdev.h>
#include <kernel/device/device.h>
#include <kernel/device/device_class.h>
#include <kernel/errno.h>
#include <kernel/fstypes/sysfs.h>
#include <kernel/mtd/mtd.h>
#include <lib/compiler.h>
#include <lib/err.h>
#include <lib/text/kstrtox.h>
#include <lib/text/vsprintf.h>

#include "mtd_internal.h"

namespace kernel {

namespace {

constexpr size_t PAGE_TEXT = 4096;

device_class *mtd_class;

mtd_device *
mtd_of(device *dev)
{
	return static_cast<mtd_device *>(dev_get_drvdata(dev));
}

const char *
type_name(u8 type)
{
	static const char *const names[] = {"absent", "ram", "rom", "nor", "nand",
					    "unknown", "dataflash", "ubi", "mlc-nand"};
	return type < sizeof names / sizeof names[0] ? names[type] : "unknown";
}

ssize_t
type_show(device *dev, const device_file *, char *buf)
{
	return scnprintf(buf, PAGE_TEXT, "%s\n", type_name(mtd_of(dev)->type));
}

ssize_t
flags_show(device *dev, const device_file *, char *buf)
{
	return scnprintf(buf, PAGE_TEXT, "0x%lx\n", static_cast<unsigned long>(mtd_of(dev)->flags));
}

ssize_t
size_show(device *dev, const device_file *, char *buf)
{
	return scnprintf(buf, PAGE_TEXT, "%llu\n",
			 static_cast<unsigned long long>(mtd_of(dev)->size));
}

ssize_t
name_show(device *dev, const device_file *, char *buf)
{
	const char *name = mtd_of(dev)->name;
	return scnprintf(buf, PAGE_TEXT, "%s\n", name ? name : "");
}

ssize_t
subpagesize_show(device *dev, const device_file *, char *buf)
{
	const mtd_device *mtd = mtd_of(dev);
	return scnprintf(buf, PAGE_TEXT, "%u\n", unsigned(mtd->writesize >> mtd->subpage_shift));
}

// The plain numeric attributes: a field of the record and its format.
#define MTD_U32_ATTR(field, fmt)                                                            \
	ssize_t field##_show(device *dev, const device_file *, char *buf)                  \
	{                                                                                  \
		return scnprintf(buf, PAGE_TEXT, fmt "\n", mtd_of(dev)->field);            \
	}                                                                                  \
	device_file field##_file = {{#field, 0444}, field##_show, nullptr}

ssize_t
erasesize_show(device *dev, const device_file *, char *buf)
{
	return scnprintf(buf, PAGE_TEXT, "%lu\n", static_cast<unsigned long>(mtd_of(dev)->erasesize));
}

ssize_t
writesize_show(device *dev, const device_file *, char *buf)
{
	return scnprintf(buf, PAGE_TEXT, "%lu\n", static_cast<unsigned long>(mtd_of(dev)->writesize));
}

ssize_t
oobsize_show(device *dev, const device_file *, char *buf)
{
	return scnprintf(buf, PAGE_TEXT, "%lu\n", static_cast<unsigned long>(mtd_of(dev)->oobsize));
}

MTD_U32_ATTR(numeraseregions, "%d");
MTD_U32_ATTR(ecc_strength, "%u");
MTD_U32_ATTR(ecc_step_size, "%u");
MTD_U32_ATTR(corrected_bits, "%u");
MTD_U32_ATTR(ecc_failures, "%u");
MTD_U32_ATTR(bad_blocks, "%u");
MTD_U32_ATTR(bbt_blocks, "%u");

ssize_t
bitflip_threshold_show(device *dev, const device_file *, char *buf)
{
	return scnprintf(buf, PAGE_TEXT, "%u\n", mtd_of(dev)->bitflip_threshold);
}

ssize_t
bitflip_threshold_store(device *dev, const device_file *, const char *buf, size_t count)
{
	unsigned value = 0;
	const int err = kstrtouint(buf, 0, &value);
	if (err)
		return err;
	mtd_of(dev)->bitflip_threshold = value;
	return ssize_t(count);
}

device_file type_file = {{"type", 0444}, type_show, nullptr};
device_file flags_file = {{"flags", 0444}, flags_show, nullptr};
device_file size_file = {{"size", 0444}, size_show, nullptr};
device_file erasesize_file = {{"erasesize", 0444}, erasesize_show, nullptr};
device_file writesize_file = {{"writesize", 0444}, writesize_show, nullptr};
device_file subpagesize_file = {{"subpagesize", 0444}, subpagesize_show, nullptr};
device_file oobsize_file = {{"oobsize", 0444}, oobsize_show, nullptr};
device_file name_file = {{"name", 0444}, name_show, nullptr};
device_file bitflip_threshold_file = {{"bitflip_threshold", 0644}, bitflip_threshold_show,
				      bitflip_threshold_store};

sysfs_attribute *mtd_attributes[] = {
	&type_file.attr, &flags_file.attr, &size_file.attr, &erasesize_file.attr,
	&writesize_file.attr, &subpagesize_file.attr, &oobsize_file.attr,
	&numeraseregions_file.attr, &name_file.attr, &ecc_strength_file.attr,
	&ecc_step_size_file.attr, &corrected_bits_file.attr, &ecc_failures_file.attr,
	&bad_blocks_file.attr, &bbt_blocks_file.attr, &bitflip_threshold_file.attr, nullptr,
};
const sysfs_attribute_set mtd_group = {nullptr, nullptr, mtd_attributes, nullptr};
const sysfs_attribute_set *mtd_groups[] = {&mtd_group, nullptr};

// The record belongs to its driver; only the companion goes with the class device.
void
mtd_release(device *dev)
{
	device_destroy(mtd_class, dev->devt + 1);
}

const device_kind mtd_devtype = {
	.name = "mtd",
	.groups = mtd_groups,
	.release = mtd_release,
};

// The read-only companions carry no MTD device and are skipped.
int
mtd_class_suspend(device *dev, int)
{
	mtd_device *mtd = mtd_of(dev);
	return mtd && mtd->ops.suspend ? mtd->ops.suspend(mtd) : 0;
}

int
mtd_class_resume(device *dev)
{
	mtd_device *mtd = mtd_of(dev);
	if (mtd && mtd->ops.resume)
		mtd->ops.resume(mtd);
	return 0;
}

} // namespace

__init int
mtd_class_init()
{
	mtd_class = class_create(nullptr, "mtd");
	if (IS_ERR(mtd_class)) {
		const int err = int(PTR_ERR(mtd_class));
		mtd_class = nullptr;
		return err;
	}
	mtd_class->suspend = mtd_class_suspend;
	mtd_class->resume = mtd_class_resume;
	return 0;
}

__init void
mtd_class_exit()
{
	class_destroy(mtd_class);
	mtd_class = nullptr;
}

int
mtd_sysfs_add(mtd_device *mtd)
{
	if (!mtd_class)
		return -ENODEV;
	device *dev = &mtd->dev;
	device *parent = dev->parent;
	*dev = {};
	device_initialize(dev);
	dev->parent = parent;
	dev->type = &mtd_devtype;
	dev->class_ = mtd_class;
	dev->devt = MKDEV(MTD_CHAR_MAJOR, u32(mtd->index) * 2);
	dev_set_drvdata(dev, mtd);
	int err = dev_set_name(dev, "mtd%d", mtd->index);
	if (!err)
		err = device_add(dev);
	if (err) {
		put_device(dev);
		return err;
	}
	// The read-only node's device; a failure only costs that node.
	(void)device_create(mtd_class, parent, MKDEV(MTD_CHAR_MAJOR, u32(mtd->index) * 2 + 1),
			    nullptr, "mtd%dro", mtd->index);
	return 0;
}

void
mtd_sysfs_remove(mtd_device *mtd)
{
	device_unregister(&mtd->dev);
}

} // namespace kernel
