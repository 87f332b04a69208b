// Finding a partition by the UUID its table gave it, for "root=PARTUUID=": the first block
// device whose UUID text starts with the given text, ignoring ASCII case, and optionally
// the partition a number of slots further on the same disk.
#include <kernel/block/genhd.h>
#include <kernel/device/device.h>
#include <kernel/device/device_class.h>
#include <lib/compiler.h>
#include <lib/string.h>

namespace kernel {

namespace {

char
ascii_lower(char c)
{
	return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

int
rootdev_uuid_match(device *dev, const void *data)
{
	const char *uuid = static_cast<const char *>(data);
	const disk_part *part = dev_to_part(dev);
	if (!part->info)
		return 0;
	const size_t len = strlen(uuid);
	for (size_t i = 0; i < len; i++) {
		if (ascii_lower(part->info->uuid[i]) != ascii_lower(uuid[i]))
			return 0;
	}
	return 1;
}

} // namespace

__init u32
block_partuuid_lookup(const char *uuid, bool with_offset, int offset)
{
	if (!uuid || !*uuid)
		return 0;
	device *dev = class_find_device(&block_class, nullptr, uuid, rootdev_uuid_match);
	if (!dev)
		return 0;
	u32 res = dev->devt;
	if (with_offset) {
		disk_part *part = dev_to_part(dev);
		disk_part *other = disk_get_part(part_to_disk(part), part->partno + offset);
		res = other ? part_devt(other) : 0;
		if (other)
			put_device(part_to_dev(other));
	}
	put_device(dev);
	return res;
}

} // namespace kernel
