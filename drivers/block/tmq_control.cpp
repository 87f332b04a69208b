// Making and steering multi-queue test disks from outside the kernel's tests: the "tmq="
// boot option (one disk per option, made once the block layer is up; a refused tag set is
// reported with its error) and the debugfs directory "tmq" with "control" and "trace".
//
// A disk's settings are KEY=VALUE words joined by commas: sectors, depth, reserved, hw,
// merge, cmd (command bytes per request), irq (jiffies to the simulated interrupt),
// timeout (jiffies), share (the index of the disk whose tag set it uses), cache and fua.
#include <kernel/errno.h>
#include <kernel/file/read_write.h>
#include <kernel/fs/fs.h>
#include <kernel/fs/libfs.h>
#include <kernel/fs/seq_file.h>
#include <kernel/fstypes/debugfs.h>
#include <kernel/init/init_options.h>
#include <kernel/init/initcall.h>
#include <kernel/printk/printk.h>
#include <kernel/uaccess/uaccess.h>
#include <ktest/tmq.h>
#include <lib/text/kstrtox.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

#include "test_disk_control.h"

namespace kernel {

namespace {

constexpr int BOOT_DISKS = 8;
constexpr size_t BOOT_TEXT = 128;
constexpr size_t CONTROL_TEXT = 128;

// Boot options are only stored here while the command line is parsed; tmq_control_init makes the
// disks later.
char boot_disks[BOOT_DISKS][BOOT_TEXT];
int boot_disk_count;

// Values are numbers throughout, so the switches merge, cache and fua take 0 or non-zero. Apart
// from sectors, wide values are cut to the field's type.
const test_disk_setting<tmq_config> config_keys[] = {
	{"sectors", [](tmq_config *c, unsigned long long v) { c->sectors = v; }},
	{"depth", [](tmq_config *c, unsigned long long v) { c->depth = u32(v); }},
	{"reserved", [](tmq_config *c, unsigned long long v) { c->reserved = u32(v); }},
	{"hw", [](tmq_config *c, unsigned long long v) { c->hw_queues = u32(v); }},
	{"merge", [](tmq_config *c, unsigned long long v) { c->merge = v != 0; }},
	{"cmd", [](tmq_config *c, unsigned long long v) { c->cmd_size = u32(v); }},
	{"irq", [](tmq_config *c, unsigned long long v) { c->irq_delay = unsigned(v); }},
	{"timeout", [](tmq_config *c, unsigned long long v) { c->timeout = unsigned(v); }},
	{"share", [](tmq_config *c, unsigned long long v) { c->share = int(v); }},
	{"cache", [](tmq_config *c, unsigned long long v) { c->write_cache = v != 0; }},
	{"fua", [](tmq_config *c, unsigned long long v) { c->fua = v != 0; }},
};

int
config_word(tmq_config *c, char *word)
{
	const char *value = test_disk_setting_value(word);
	return value ? test_disk_setting_apply(c, word, value, config_keys) : -EINVAL;
}

// Cuts the settings text apart in place. "sectors=2048,,cache=1" gives a 1 MiB disk with a write
// cache: the empty word is skipped, and keys left out keep the defaults of tmq_config. One bad
// word refuses the disk before anything is made.
int
disk_add(char *settings)
{
	tmq_config c;
	while (char *word = strsep(&settings, ",")) {
		if (*word && config_word(&c, word))
			return -EINVAL;
	}
	int error = 0;
	(void)tmq_create(c, &error);
	return error;
}

// "answer NAME VALUE COUNT"
int
disk_answer(tmq *t, char *rest)
{
	char *value = strsep(&rest, " ");
	long answer;
	unsigned long count;
	// A missing VALUE leaves value null and a missing COUNT leaves rest null, so both are caught
	// before parsing. Base 0 also accepts hexadecimal. "answer tmq0 1 3" gives the answer 1 to the
	// next three requests.
	if (!value || !rest || kstrtol(value, 0, &answer) || kstrtoul(rest, 0, &count))
		return -EINVAL;
	tmq_answer(t, int(answer), unsigned(count));
	return 0;
}

// After "del" the disk is freed, so nothing may use t once this returns. "twice" only switches the
// double completion on.
int
simple_command(tmq *t, const char *command)
{
	if (!strcmp(command, "hold"))
		tmq_hold(t, true);
	else if (!strcmp(command, "release"))
		tmq_hold(t, false);
	else if (!strcmp(command, "hang"))
		tmq_hang_next(t);
	else if (!strcmp(command, "twice"))
		tmq_complete_twice(t, true);
	else if (!strcmp(command, "clear"))
		tmq_trace_clear(t);
	else if (!strcmp(command, "del"))
		tmq_destroy(t);
	else
		return -EINVAL;
	return 0;
}

ssize_t
control_write(file *, user_ptr<const char> buf, size_t count, s64 *)
{
	return test_disk_control_write(buf, count, CONTROL_TEXT, tmq_control_apply);
}

const file_operations control_ops = {
	.write = control_write,
	.open = simple_open,
};

const char *
op_name(unsigned op)
{
	return op == TMQ_FLUSH ? "F" : op == TMQ_WRITE ? "W" : "R";
}

// Prints one line per entry, oldest first: "tmq0 W 2048 8 5 0x1" is a write of 8 sectors from
// sector 2048 with tag 5 and command flags 0x1. The seq_file code may call this again with a
// larger buffer when the text does not fit, so showing the trace must not consume it.
int
trace_show(seq_file *m, void *)
{
	char name[8];
	for (int i = 0; i < 4; i++) {
		snprintf(name, sizeof name, "tmq%d", i);
		tmq *t = tmq_find(name);
		if (!t)
			continue;
		const unsigned n = tmq_trace_count(t);
		for (unsigned j = 0; j < n; j++) {
			const tmq_trace_entry e = tmq_trace_at(t, j);
			seq_printf(m, "%s %s %llu %u %d 0x%x\n", name, op_name(e.op),
				   (unsigned long long)e.start, e.count, e.tag, e.flags);
		}
	}
	return 0;
}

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

int
tmq_boot_option(char *text)
{
	// Options beyond the eighth are dropped, and longer text is cut to 127 characters.
	if (boot_disk_count < BOOT_DISKS)
		strlcpy(boot_disks[boot_disk_count++], text, BOOT_TEXT);
	return 1;
}

int
tmq_control_init()
{
	for (int i = 0; i < boot_disk_count; i++) {
		char settings[BOOT_TEXT];
		// Works on a copy because disk_add cuts its text at the commas, while the message below
		// prints the option whole.
		strlcpy(settings, boot_disks[i], sizeof settings);
		const int err = disk_add(settings);
		// A refused disk does not stop the loop, so the remaining options and the debugfs files
		// are still handled.
		if (err)
			printk(KERN_ERR "tmq: refused \"%s\": %d\n", boot_disks[i], err);
	}
	dentry *dir = debugfs_create_dir("tmq", nullptr);
	if (!dir || !debugfs_create_file("control", 0200, dir, nullptr, &control_ops) ||
	    !debugfs_create_file("trace", 0444, dir, nullptr, &trace_ops))
		return -ENOMEM;
	return 0;
}

} // namespace

int
tmq_control_apply(char *line)
{
	// Trimming removes the newline that echo appends, which would otherwise become part of the
	// last word. The line is modified in place.
	char *rest = strim(line);
	char *command = strsep(&rest, " ");
	if (!command || !rest)
		return -EINVAL;
	// Handled before the name lookup, because what follows "add" is settings and not the name of
	// an existing disk.
	if (!strcmp(command, "add"))
		return disk_add(rest);
	char *name = strsep(&rest, " ");
	tmq *t = tmq_find(name);
	if (!t)
		return -ENODEV;
	if (!strcmp(command, "answer"))
		return disk_answer(t, rest);
	// The remaining commands take nothing after the disk name, so "hold tmq0 1" is refused.
	if (rest)
		return -EINVAL;
	return simple_command(t, command);
}

boot_option_register(tmq, "tmq=", tmq_boot_option);
device_initcall(tmq_control_init);

} // namespace kernel
