// The translation of a "root=" name into a device number: "PARTUUID=" names, "major:minor",
// the old hexadecimal encoding, and "/dev/" names of block devices and their partitions.
// Device numbers are 32 bits: a 12-bit major above a 20-bit minor.
#include <kernel/block/genhd.h>
#include <kernel/init/init_mounts.h>
#include <kernel/init/init_options.h>
#include <kernel/printk/printk.h>
#include <lib/compiler.h>
#include <lib/text/ctype.h>
#include <lib/text/sscanf.h>
#include <lib/string.h>

namespace kernel {

namespace {

constexpr u32 MINOR_BITS = 20;
constexpr u32 MAJOR_MAX = 0xfff;
constexpr u32 MINOR_MAX = 0xfffff;
constexpr size_t DISK_NAME_MAX = 32;

constexpr u32
make_dev(u32 major, u32 minor)
{
	return major << MINOR_BITS | minor;
}

// The 16-bit-compatible encoding: minor in bits 0-7 and 20-31, major in bits 8-19.
constexpr u32
old_encoding_decode(u32 value)
{
	u32 major = (value & 0xfff00) >> 8;
	u32 minor = (value & 0xff) | ((value >> 12) & 0xfff00);
	return make_dev(major, minor);
}

__init u32
block_lookup(const char *name, int partno)
{
	return blk_lookup_devt(name, partno);
}

__init u32
partuuid_invalid()
{
	printk(KERN_ERR "VFS: PARTUUID= is invalid.\n"
			"Expected PARTUUID=<valid-uuid-id>[/PARTNROFF=%%d]\n");
	if (root_wait)
		printk(KERN_ERR "Disabling rootwait; root= is invalid.\n");
	root_wait = false;
	return 0;
}

__init u32
partuuid_parse(const char *text)
{
	char uuid[40];
	const char *slash = strchr(text, '/');
	size_t len = slash ? size_t(slash - text) : strlen(text);
	if (!len || len >= sizeof(uuid))
		return partuuid_invalid();
	memcpy(uuid, text, len);
	uuid[len] = '\0';
	int offset = 0;
	if (slash) {
		char dummy;
		if (sscanf(slash + 1, "PARTNROFF=%d%c", &offset, &dummy) != 1)
			return partuuid_invalid();
	}
	return block_partuuid_lookup(uuid, slash, offset);
}

__init u32
number_parse(const char *name)
{
	unsigned major, minor;
	if (sscanf(name, "%u:%u", &major, &minor) == 2)
		return major <= MAJOR_MAX && minor <= MINOR_MAX ? make_dev(major, minor) : 0;
	char *end;
	unsigned long value = simple_strtoul(name, &end, 16);
	if (end == name || *end)
		return 0;
	return old_encoding_decode(u32(value));
}

// A "/dev/" name: the disk itself, else its partition by the trailing digits ("sda1",
// "mmcblk0p1").
__init u32
disk_name_parse(const char *name)
{
	if (!strcmp(name, "nfs"))
		return make_dev(0, 255);
	if (!strcmp(name, "ram"))
		return make_dev(1, 0);
	size_t len = strlen(name);
	if (len >= DISK_NAME_MAX)
		return 0;
	char disk[DISK_NAME_MAX];
	for (size_t i = 0; i <= len; i++)
		disk[i] = name[i] == '/' ? '!' : name[i];
	if (u32 dev = block_lookup(disk, 0))
		return dev;
	size_t digits = len;
	while (digits > 0 && isdigit(disk[digits - 1]))
		digits--;
	if (digits == len || digits == 0 || disk[digits] == '0')
		return 0;
	int partno = int(simple_strtoul(disk + digits, nullptr, 10));
	disk[digits] = '\0';
	if (u32 dev = block_lookup(disk, partno))
		return dev;
	if (digits < 2 || disk[digits - 1] != 'p' || !isdigit(disk[digits - 2]))
		return 0;
	disk[digits - 1] = '\0';
	return block_lookup(disk, partno);
}

} // namespace

__init u32
root_device_number_parse(const char *name)
{
	if (!strncmp(name, "PARTUUID=", 9))
		return partuuid_parse(name + 9);
	if (strncmp(name, "/dev/", 5))
		return number_parse(name);
	return disk_name_parse(name + 5);
}

} // namespace kernel
