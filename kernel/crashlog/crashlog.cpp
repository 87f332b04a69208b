// The crash log: at boot the text the last run left in the block becomes the debugfs file
// "crashlog" and the block starts over; every oops or panic afterwards appends the log.
#include <asm/mm/ioremap.h>
#include <kernel/errno.h>
#include <kernel/init/initcall.h>
#include <kernel/module/module.h>
#include <kernel/printk/kmsg_dump.h>
#include <kernel/time/timekeeping.h>
#include <lib/compiler.h>
#include <lib/env.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

#include "crashlog_block.h"

namespace kernel {

namespace {

crashlog_block *block;
debugfs_blob previous_run;
bool first_dump = true;

// Cut at the block's end without a terminating NUL, so that a full block is used to its last
// byte and nothing is written past it.
[[gnu::format(printf, 1, 2)]] void
append_text(const char *fmt, ...)
{
	u32 room = CRASHLOG_TEXT_SIZE - block->len;
	if (!room)
		return;
	char piece[128];
	va_list args;
	va_start(args, fmt);
	u32 n = u32(vscnprintf(piece, sizeof(piece), fmt, args));
	va_end(args);
	if (n > room)
		n = room;
	memcpy(block->text + block->len, piece, n);
	block->len += n;
}

void
append_module(const module *mod, void *)
{
	append_text("\t%s@%p+%x", mod->name, mod->module_core, mod->core_size);
}

void
crashlog_dump(kmsg_dump_client *client, kmsg_dump_reason)
{
	if (!first_dump)
		append_text("\n===================================\n");
	timeval now;
	do_gettimeofday(&now);
	append_text("Time: %lu.%06lu\n", (unsigned long)now.tv_sec, (unsigned long)now.tv_usec);
	if (first_dump) {
		append_text("Modules:");
		modules_each_formed(append_module, nullptr);
		append_text("\n");
		first_dump = false;
	}
	size_t len = 0;
	if (kmsg_dump_get_buffer(client, true, block->text + block->len,
				 CRASHLOG_TEXT_SIZE - block->len, &len))
		block->len += u32(len);
}

kmsg_dump_client dumper = {.dump = crashlog_dump, .max_reason = KMSG_DUMP_OOPS};

__init int
crashlog_init()
{
	phys_addr_t address = crashlog_block_address();
	if (!address)
		return -ENOMEM;
	block = static_cast<crashlog_block *>(ioremap_nocache(address, CRASHLOG_BLOCK_SIZE));
	if (!block)
		return -ENOMEM;
	(void)crashlog_expose(block, "crashlog", &previous_run);
	return kmsg_dump_register(&dumper);
}
device_initcall(crashlog_init);

} // namespace

__init dentry *
crashlog_expose(crashlog_block *b, const char *name, debugfs_blob *blob)
{
	u32 len = b->len;
	dentry *file = nullptr;
	if (b->magic == CRASHLOG_MAGIC && len >= 1 && len <= CRASHLOG_TEXT_SIZE) {
		void *copy = kmalloc(len, GFP_KERNEL);
		if (copy) {
			memcpy(copy, b->text, len);
			*blob = {copy, len};
			file = debugfs_create_blob(name, 0700, nullptr, blob);
			if (!file) {
				kfree(copy);
				*blob = {};
			}
		}
	}
	b->magic = CRASHLOG_MAGIC;
	b->len = 0;
	return file;
}

} // namespace kernel
