// Questions about the loaded modules: which holds an address, their exception tables, the
// crash report's list and /proc/modules. Lookups that run without module_mutex (address
// tests, exception search, from exception handlers) skip unformed modules.
#include <kernel/extable.h>
#include <kernel/fs/fs.h>
#include <kernel/fs/seq_file.h>
#include <kernel/fstypes/proc_fs.h>
#include <kernel/init/initcall.h>
#include <kernel/printk/printk.h>
#include <lib/compiler.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

#include "module_internal.h"

namespace kernel {

namespace {

// Walks the shared modules list to tell which module holds an address, to find exception fix-ups,
// to call back on each formed module, and to print the modules for crash reports and for
// /proc/modules. The walks pass over unformed modules, whose records or areas may still be in the
// making or already on their way out. The /proc reader holds module_mutex from start to stop,
// while the other walks take no lock of their own.
bool
within(unsigned long addr, const void *start, unsigned size)
{
	auto s = reinterpret_cast<unsigned long>(start);
	// Comparing the distance from the start avoids computing an end that could wrap. With start
	// 0x1000 and size 0x100, 0x10ff is inside (0xff < 0x100) and 0x1100 is not; a null start or a
	// zero size holds nothing.
	return start && addr >= s && addr - s < size;
}

// "(" taints, '-' going, '+' coming ")", or empty.
const char *
module_state_flags(const module *mod, char *buf)
{
	const bool going = mod->state == MODULE_STATE_GOING;
	const bool coming = mod->state == MODULE_STATE_COMING;
	if (!mod->taints && !going && !coming) {
		buf[0] = '\0';
		return buf;
	}
	// At most eight bytes are written: the bracket, four taint letters, one state sign, the
	// closing bracket and the NUL. A coming module with the taint letter O gives "(O+)".
	buf[0] = '(';
	module_taint_letters(mod, buf + 1);
	size_t n = strlen(buf);
	if (going)
		buf[n++] = '-';
	if (coming)
		buf[n++] = '+';
	buf[n++] = ')';
	buf[n] = '\0';
	return buf;
}

void *
modules_seq_start(seq_file *, s64 *pos) ACQUIRE(module_mutex)
{
	// Taken even when the position is past the end, because seq_file calls stop whatever start
	// returned, and stop unlocks.
	mutex_lock(&module_mutex);
	return seq_list_start(&modules, *pos);
}

void *
modules_seq_next(seq_file *, void *v, s64 *pos)
{
	return seq_list_next(v, &modules, pos);
}

void
modules_seq_stop(seq_file *, void *) RELEASE(module_mutex)
{
	mutex_unlock(&module_mutex);
}

void
modules_proc_users(seq_file *m, module *mod)
{
	bool printed = false;
	for (list_link *l = mod->source_list.next; l != &mod->source_list; l = l->next) {
		seq_printf(m, "%s,", container_of(l, module_usage, source_list)->source->name);
		printed = true;
	}
	if (mod->init && !mod->exit) {
		seq_printf(m, "[permanent],");
		printed = true;
	}
	if (!printed)
		seq_printf(m, "-");
}

int
modules_proc_show(seq_file *m, void *v)
{
	module *mod = container_of(static_cast<list_link *>(v), module, list);
	if (mod->state == MODULE_STATE_UNFORMED)
		return 0;
	seq_printf(m, "%s %u", mod->name, mod->init_size + mod->core_size);
	seq_printf(m, " %lu ", module_refcount(mod));
	modules_proc_users(m, mod);
	seq_printf(m, " %s", mod->state == MODULE_STATE_GOING    ? "Unloading"
			     : mod->state == MODULE_STATE_COMING ? "Loading"
								 : "Live");
	seq_printf(m, " 0x%pK", mod->module_core);
	if (mod->taints) {
		char flags[12];
		seq_printf(m, " %s", module_state_flags(mod, flags));
	}
	seq_printf(m, "\n");
	return 0;
}

const seq_operations modules_seq_ops = {
	.start = modules_seq_start,
	.stop = modules_seq_stop,
	.next = modules_seq_next,
	.show = modules_proc_show,
};

int
modules_proc_open(inode *, file *f)
{
	return seq_open(f, &modules_seq_ops);
}

const file_operations proc_modules_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = modules_proc_open,
	.release = seq_release,
};

__init int
modules_proc_init()
{
	(void)proc_create("modules", 0, nullptr, &proc_modules_operations);
	return 0;
}

} // namespace

device_initcall(modules_proc_init);

module *
__module_address(unsigned long addr)
{
	// The bounds start as 0xffffffff and 0, so until a load widens them this turns away every
	// address before the list is touched.
	if (addr < module_addr_min || addr > module_addr_max)
		return nullptr;
	for (list_link *l = modules.next; l != &modules; l = l->next) {
		module *mod = container_of(l, module, list);
		if (mod->state == MODULE_STATE_UNFORMED)
			continue;
		if (within(addr, mod->module_init, mod->init_size) ||
		    within(addr, mod->module_core, mod->core_size))
			return mod;
	}
	return nullptr;
}

module *
__module_text_address(unsigned long addr)
{
	module *mod = __module_address(addr);
	// Pass 0 of module_layout_sections puts code first in both areas, so the text is a prefix of
	// each and its size is enough to test it.
	if (mod && !within(addr, mod->module_init, mod->init_text_size) &&
	    !within(addr, mod->module_core, mod->core_text_size))
		return nullptr;
	return mod;
}

const extable_entry *
module_extable_search(unsigned long addr)
{
	for (list_link *l = modules.next; l != &modules; l = l->next) {
		module *mod = container_of(l, module, list);
		if (mod->state == MODULE_STATE_UNFORMED || !mod->num_exentries)
			continue;
		// Both ends are inclusive, which is why a module with no entries is skipped above: its
		// last entry would lie before its first.
		const extable_entry *e = extable_search(mod->extable,
							mod->extable + mod->num_exentries - 1, addr);
		if (e)
			return e;
	}
	return nullptr;
}

void
modules_each_formed(void (*fn)(const module *mod, void *arg), void *arg)
{
	for (list_link *l = modules.next; l != &modules; l = l->next) {
		module *mod = container_of(l, module, list);
		if (mod->state != MODULE_STATE_UNFORMED)
			fn(mod, arg);
	}
}

// One record: the report's reader gets the whole line or none of it.
void
modules_list_print()
{
	char line[512];
	size_t n = scnprintf(line, sizeof(line), "Modules linked in:");
	for (list_link *l = modules.next; l != &modules; l = l->next) {
		module *mod = container_of(l, module, list);
		if (mod->state == MODULE_STATE_UNFORMED)
			continue;
		char flags[12];
		// scnprintf returns what it stored, not what it wanted to store, so n stays below 512 and
		// a full line just drops the remaining names.
		n += scnprintf(line + n, sizeof(line) - n, " %s%s", mod->name,
			       module_state_flags(mod, flags));
	}
	if (last_unloaded_module[0])
		n += scnprintf(line + n, sizeof(line) - n, " [last unloaded: %s]", last_unloaded_module);
	printk(KERN_DEFAULT "%s\n", line);
}

} // namespace kernel
