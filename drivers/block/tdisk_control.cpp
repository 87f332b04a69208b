// Making and steering test disks from outside the kernel's tests: the "tdisk=" boot option
// (one disk per option, made once the block layer is up) and the debugfs directory "tdisk"
// with "control", which takes one command a write, and "trace", which lists the requests
// each disk served as "NAME OP START COUNT FLAGS" lines (" tag=N" after them on a tagged disk).
//
// A disk's settings are KEY=VALUE words joined by commas: sectors, lbs, max_sectors,
// max_segments, discard_max, discard_granularity, discard_alignment, secure, zeroes,
// write_same, irq (jiffies to the simulated interrupt), timeout (jiffies), iopoll (a poll
// weight), tags (with irq: legacy tags of that depth), cache, fua, events, async_events,
// and image, which names one of the images
// built into the test kernel ("mbr", "gpt") as the initial contents and sets the size to
// the image's. Besides "add", "del", "change", "clear" and "fail", the control takes
// "powercut NAME" (drop what the write cache did not commit), "hang NAME" (the next
// request is never served), "answers NAME A[,B...]" (what the disk answers to timeouts)
// and "misbehave NAME BITS". A pass-through request's trace line is
// "NAME C 0 BYTES FLAGS cdb=HEX bios=N first=BYTES timeout=JIFFIES". "counts" shows the
// user pages mapped bios hold and the requests the disks hold.
#include <kernel/block/bio.h>
#include <kernel/block/genhd.h>
#include <kernel/errno.h>
#include <kernel/file/read_write.h>
#include <kernel/fs/fs.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/libfs.h>
#include <kernel/fs/seq_file.h>
#include <kernel/fstypes/debugfs.h>
#include <kernel/init/init_options.h>
#include <kernel/init/initcall.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/printk.h>
#include <kernel/uaccess/uaccess.h>
#include <ktest/tdisk.h>
#include <lib/compiler.h>
#include <lib/text/kstrtox.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

#include "test_disk_control.h"

extern "C" const kernel::u8 tdisk_image_mbr[], tdisk_image_mbr_end[];
extern "C" const kernel::u8 tdisk_image_gpt[], tdisk_image_gpt_end[];

namespace kernel {

namespace {

struct built_in_image {
	const char *name;
	const u8 *start;
	const u8 *end;
};

const built_in_image built_in_images[] = {
	{"mbr", tdisk_image_mbr, tdisk_image_mbr_end},
	{"gpt", tdisk_image_gpt, tdisk_image_gpt_end},
};

int
image_word(tdisk_config *c, const char *name)
{
	for (const built_in_image &image : built_in_images) {
		if (strcmp(image.name, name))
			continue;
		c->image = image.start;
		c->image_len = size_t(image.end - image.start);
		c->sectors = (c->image_len + 511) / 512;
		return 0;
	}
	return -EINVAL;
}

constexpr int BOOT_DISKS = 4;
constexpr size_t BOOT_TEXT = 128;
constexpr size_t CONTROL_TEXT = 256;

char boot_disks[BOOT_DISKS][BOOT_TEXT];
int boot_disk_count;

const test_disk_setting<tdisk_config> config_keys[] = {
	{"sectors", [](tdisk_config *c, unsigned long long v) { c->sectors = v; }},
	{"lbs", [](tdisk_config *c, unsigned long long v) { c->logical_block = unsigned(v); }},
	{"max_sectors", [](tdisk_config *c, unsigned long long v) { c->max_sectors = u32(v); }},
	{"discard_max", [](tdisk_config *c, unsigned long long v) { c->max_discard_sectors = u32(v); }},
	{"discard_granularity",
	 [](tdisk_config *c, unsigned long long v) { c->discard_granularity = u32(v); }},
	{"discard_alignment",
	 [](tdisk_config *c, unsigned long long v) { c->discard_alignment = u32(v); }},
	{"secure", [](tdisk_config *c, unsigned long long v) { c->secure_discard = v != 0; }},
	{"zeroes", [](tdisk_config *c, unsigned long long v) { c->discard_zeroes = v != 0; }},
	{"write_same", [](tdisk_config *c, unsigned long long v) { c->max_write_same_sectors = u32(v); }},
	{"max_segments", [](tdisk_config *c, unsigned long long v) { c->max_segments = u32(v); }},
	{"irq", [](tdisk_config *c, unsigned long long v) { c->irq_delay = unsigned(v); }},
	{"timeout", [](tdisk_config *c, unsigned long long v) { c->timeout = unsigned(v); }},
	{"iopoll", [](tdisk_config *c, unsigned long long v) { c->iopoll_weight = unsigned(v); }},
	{"cache", [](tdisk_config *c, unsigned long long v) { c->write_cache = v != 0; }},
	{"fua", [](tdisk_config *c, unsigned long long v) { c->fua = v != 0; }},
	{"events", [](tdisk_config *c, unsigned long long v) { c->events = unsigned(v); }},
	{"tags", [](tdisk_config *c, unsigned long long v) { c->tags = unsigned(v); }},
	{"async_events", [](tdisk_config *c, unsigned long long v) { c->async_events = unsigned(v); }},
};

int
config_word(tdisk_config *c, char *word)
{
	const char *value = test_disk_setting_value(word);
	if (!value)
		return -EINVAL;
	if (!strcmp(word, "image"))
		return image_word(c, value);
	return test_disk_setting_apply(c, word, value, config_keys);
}

int
disk_add(char *settings)
{
	tdisk_config c;
	while (char *word = strsep(&settings, ",")) {
		if (*word && config_word(&c, word))
			return -EINVAL;
	}
	return tdisk_create(c) ? 0 : -EINVAL;
}

// "fail NAME OPS SECTOR ERRNO": OPS is a mask of TDISK_* bits, ERRNO a positive number.
int
disk_fail(tdisk *t, char *rest)
{
	char *ops = strsep(&rest, " ");
	char *sector = strsep(&rest, " ");
	unsigned long mask, error;
	u64 at;
	if (!ops || !sector || !rest || kstrtoul(ops, 0, &mask) || kstrtoull(sector, 0, &at) ||
	    kstrtoul(rest, 0, &error) || error > 4095)
		return -EINVAL;
	tdisk_fail(t, unsigned(mask), at, -int(error));
	return 0;
}

// "answers NAME A[,B...]": rq_timed_out's answers in turn.
int
disk_answers(tdisk *t, char *rest)
{
	int answers[4];
	unsigned n = 0;
	while (char *word = strsep(&rest, ",")) {
		long v;
		if (n == 4 || kstrtol(word, 0, &v))
			return -EINVAL;
		answers[n++] = int(v);
	}
	if (!n)
		return -EINVAL;
	tdisk_set_answers(t, answers, n);
	return 0;
}

ssize_t
control_write(file *, user_ptr<const char> buf, size_t count, s64 *)
{
	return test_disk_control_write(buf, count, CONTROL_TEXT, tdisk_control_apply);
}

const file_operations control_ops = {
	.write = control_write,
	.open = simple_open,
};

const char *
op_name(unsigned op)
{
	switch (op) {
	case TDISK_READ:
		return "R";
	case TDISK_WRITE:
		return "W";
	case TDISK_WRITE_SAME:
		return "S";
	case TDISK_FLUSH:
		return "F";
	case TDISK_COMMAND:
		return "C";
	default:
		return "D";
	}
}

int
trace_show(seq_file *m, void *)
{
	char name[8];
	for (int i = 0; i < 8; i++) {
		snprintf(name, sizeof name, "tdisk%d", i);
		tdisk *t = tdisk_find(name);
		if (!t)
			continue;
		const unsigned n = tdisk_trace_count(t);
		for (unsigned j = 0; j < n; j++) {
			const tdisk_trace_entry e = tdisk_trace_at(t, j);
			if (e.op != TDISK_COMMAND) {
				seq_printf(m, "%s %s %llu %u 0x%x", name, op_name(e.op),
					   (unsigned long long)e.start, e.count, e.flags);
				if (e.tag >= 0)
					seq_printf(m, " tag=%d", e.tag);
				seq_printf(m, "\n");
				continue;
			}
			seq_printf(m, "%s C 0 %u 0x%x cdb=", name, e.bytes, e.flags);
			for (unsigned k = 0; k < e.cdb_len; k++)
				seq_printf(m, "%02x", e.cdb[k]);
			seq_printf(m, " bios=%u first=%u timeout=%u\n", e.bios, e.first_bio_bytes,
				   e.timeout);
		}
	}
	return 0;
}

// "pinned N requests N": user pages held by mapped bios, requests held by every disk.
int
counts_show(seq_file *m, void *)
{
	unsigned requests = 0;
	char name[8];
	for (int i = 0; i < 8; i++) {
		snprintf(name, sizeof name, "tdisk%d", i);
		if (tdisk *t = tdisk_find(name))
			requests += tdisk_requests_held(t);
	}
	seq_printf(m, "pinned %d requests %u\n", bio_user_pages_pinned(), requests);
	return 0;
}

int
counts_open(inode *, file *f)
{
	return single_open(f, counts_show, nullptr);
}

const file_operations counts_ops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = counts_open,
	.release = single_release,
};

int
trace_open(inode *, file *f)
{
	return single_open(f, trace_show, nullptr);
}

const file_operations trace_ops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = trace_open,
	.release = single_release,
};

__init int
tdisk_boot_option(char *text)
{
	if (boot_disk_count < BOOT_DISKS)
		strlcpy(boot_disks[boot_disk_count++], text, BOOT_TEXT);
	return 1;
}

__init int
tdisk_control_init()
{
	for (int i = 0; i < boot_disk_count; i++) {
		// The settings are cut up as they are read: the message shows the option whole.
		char settings[BOOT_TEXT];
		strlcpy(settings, boot_disks[i], sizeof settings);
		if (disk_add(settings))
			printk(KERN_ERR "tdisk: refused \"%s\"\n", boot_disks[i]);
	}
	dentry *dir = debugfs_create_dir("tdisk", nullptr);
	if (!dir || !debugfs_create_file("control", 0200, dir, nullptr, &control_ops) ||
	    !debugfs_create_file("trace", 0444, dir, nullptr, &trace_ops) ||
	    !debugfs_create_file("counts", 0444, dir, nullptr, &counts_ops))
		return -ENOMEM;
	return 0;
}

} // namespace

int
tdisk_control_apply(char *line)
{
	char *rest = strim(line);
	char *command = strsep(&rest, " ");
	if (!command || !rest)
		return -EINVAL;
	if (!strcmp(command, "add"))
		return disk_add(rest);
	char *name = strsep(&rest, " ");
	tdisk *t = tdisk_find(name);
	if (!t)
		return -ENODEV;
	if (!strcmp(command, "fail"))
		return disk_fail(t, rest);
	if (!strcmp(command, "answers"))
		return disk_answers(t, rest);
	if (!strcmp(command, "misbehave")) {
		unsigned long bits;
		if (!rest || kstrtoul(rest, 0, &bits))
			return -EINVAL;
		tdisk_misbehave(t, unsigned(bits));
		return 0;
	}
	if (rest)
		return -EINVAL;
	if (!strcmp(command, "change")) {
		tdisk_change_medium(t, nullptr, 0);
		return 0;
	}
	if (!strcmp(command, "clear")) {
		tdisk_trace_clear(t);
		return 0;
	}
	if (!strcmp(command, "hang")) {
		tdisk_hang_next(t);
		return 0;
	}
	if (!strcmp(command, "powercut")) {
		tdisk_power_cut(t);
		return 0;
	}
	if (!strcmp(command, "del")) {
		tdisk_destroy(t);
		return 0;
	}
	return -EINVAL;
}

boot_option_register(tdisk, "tdisk=", tdisk_boot_option);
device_initcall(tdisk_control_init);

} // namespace kernel
