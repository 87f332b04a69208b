// Loaded modules: the record each module carries in its ".gnu.linkonce.this_module" section
// (so in its core area once loaded), the export entry, and the questions other code asks about
// modules: which one holds an address, the list for a crash report, the fix-up tables.
//
// The record is the module's own copy, built from this header by the module build; the loader
// fills everything but name, init and exit. Its fields are guarded by module_mutex unless a
// comment says otherwise.
#pragma once

#include <kernel/types.h>
#include <lib/list.h>

namespace kernel {

struct extable_entry;
struct kernel_param;
struct kobject;
struct module_attribute;
struct module_sysfs_object;

constexpr size_t MODULE_NAME_LEN = 60;

// The export entry: the symbol's value and its name. Each table is sorted by name.
struct export_entry {
	unsigned long value;
	const char *name;
};
static_assert(sizeof(void *) != 4 || sizeof(export_entry) == 8);

enum module_state : u32 {
	MODULE_STATE_LIVE = 0,
	MODULE_STATE_COMING = 1,	// being initialised
	MODULE_STATE_GOING = 2,		// being removed, or its init failed
	MODULE_STATE_UNFORMED = 3,	// being loaded or torn down: every lookup skips it
};

// One of the three export tables of the kernel or a module, searched in this order:
// everybody's, GPL-only, GPL-only in the future.
struct module_symbol_table {
	const export_entry *syms;
	const unsigned long *crcs;	// located, not used
	unsigned num;
};
constexpr unsigned MODULE_EXPORT_TABLES = 3;

// A pending R_MIPS_HI16: its instruction waits for the R_MIPS_LO16 that completes its value.
struct mips_hi16 {
	mips_hi16 *next;
	u32 *addr;
	unsigned long value;
};

// The architecture's part of the record.
struct module_arch_state {
	mips_hi16 *r_mips_hi16_list;
	list_link dbe_list;		// in the bus-error table list, changed with interrupts off
	const extable_entry *dbe_start;
	const extable_entry *dbe_end;
	// Jump trampolines: the near table (kmalloc, kseg0) serves code in kseg0, the far table
	// (vmalloc) code in the mapped module area. Offsets are of the next free entry.
	void *phys_plt_tbl;
	unsigned long phys_plt_offset;
	void *virt_plt_tbl;
	unsigned long virt_plt_offset;
};

// gets minus puts is the reference count; plain increments on this one processor.
struct module_ref {
	u32 gets;
	u32 puts;
};

struct module {
	u32 state;			// module_state
	list_link list;			// the module list, newest first
	char name[MODULE_NAME_LEN];	// NUL-terminated
	module_sysfs_object *mkobj;	// /sys/module/<name>
	module_attribute *modinfo_attrs;
	const char *version;
	const char *srcversion;
	kobject *holders_dir;
	module_symbol_table syms[MODULE_EXPORT_TABLES];
	const kernel_param *kp;
	unsigned num_kp;
	unsigned num_exentries;
	extable_entry *extable;
	int (*init)();
	void *module_init;		// init area, freed after a successful init
	void *module_core;		// core area: code, data and this record
	unsigned init_size, core_size;
	unsigned init_text_size, core_text_size;
	unsigned init_ro_size, core_ro_size;
	module_arch_state arch;
	u32 taints;
	char *args;
	list_link source_list;		// module_usage records of modules using this one
	list_link target_list;		// and of the modules this one uses
	void (*exit)();
	module_ref *refptr;
};

// The loaded module whose core or init area contains addr, or null. Skips unformed ones.
[[nodiscard]] module *__module_address(unsigned long addr);
// The same limited to the text parts of both areas.
[[nodiscard]] module *__module_text_address(unsigned long addr);

// The "Modules linked in:" line of a crash or warning report.
void modules_list_print();
// Calls fn on every formed module, newest first. Takes no lock: for crash reports.
void modules_each_formed(void (*fn)(const module *mod, void *arg), void *arg);

// The bus-error fix-up of a module's tables for a faulting address, or null. Callable from
// the exception handler.
[[nodiscard]] const extable_entry *module_dbe_search(unsigned long addr);
// The first fix-up of any module's exception table for addr, or null.
[[nodiscard]] const extable_entry *module_extable_search(unsigned long addr);

struct notifier_block;
// Calls on every module that becomes coming (1), live (0) or going (2), with the module.
[[nodiscard]] int register_module_notifier(notifier_block *nb);
[[nodiscard]] int unregister_module_notifier(notifier_block *nb);

// The module's object in sysfs, which a device's "module" link names; null for built-in code.
[[nodiscard]] kobject *module_kobject_of(module *mod);

} // namespace kernel
