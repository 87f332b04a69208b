// The module loader's shared state and the seams between its files: the list and its mutex,
// the load wait queue, the symbol tables, references and usage records, sysfs and the list
// printers.
//
// Lock order: module_mutex, then the parameter lock; interrupts go off inside either.
#pragma once

#include <kernel/elf.h>
#include <kernel/locking/mutex.h>
#include <kernel/module/module.h>
#include <kernel/module/module_ref.h>
#include <kernel/notifier.h>
#include <kernel/sched/wait.h>
#include <kernel/uaccess/user_ptr.h>

namespace kernel {

extern mutex module_mutex;
extern list_link modules;		// newest first; guarded by module_mutex
extern wait_queue_head module_load_waitq;
extern blocking_notifier_head module_notifier_chain;
// The span of every module area, widened as modules load (0xffffffff and 0 at first).
extern unsigned long module_addr_min, module_addr_max;
extern char last_unloaded_module[MODULE_NAME_LEN + 1];

// A use of one module by another: linked in the used module's source list and the user's
// target list.
struct module_usage {
	list_link source_list;
	list_link target_list;
	module *source;		// the user
	module *target;		// the used module
};

// What a load knows of its image.
struct load_info {
	elf32_header *hdr;
	unsigned long len;
	elf32_shdr *sechdrs;
	char *secstrings;
	char *strtab;
	unsigned long strtab_size;
	unsigned symindex, strindex, modindex, infoindex;
};

// Symbols (module_symbols.cpp). find_symbol searches the kernel's tables, then each formed
// module's; the caller holds module_mutex or runs where no module can go.
[[nodiscard]] const export_entry *find_symbol(const char *name, module **owner);
// One sorted table's entry of that name, or null.
[[nodiscard]] const export_entry *export_table_search(const module_symbol_table &t,
						     const char *name);
[[nodiscard]] module *find_module(const char *name);
// The undefined symbol name resolved for mod: its export, or null with *error set (-EBUSY
// while the owner is coming, -ENOENT when not found). Takes module_mutex.
[[nodiscard]] const export_entry *module_resolve_symbol(module *mod, const char *name,
							char *owner_name, int *error);
// The first export of mod found elsewhere, or null (module_mutex held).
[[nodiscard]] const export_entry *module_duplicate_export(module *mod, module **owner);

// References and usage (module_refs.cpp).
[[nodiscard]] int ref_module(module *user, module *used);
void module_release_targets(module *mod);
[[nodiscard]] bool module_is_used(module *mod);

// sysfs (module_sysfs.cpp): /sys/module/<name> with its attributes, "holders" and the
// links in the used modules' "holders". 0 or an error, everything undone.
[[nodiscard]] int module_sysfs_setup(module *mod);
void module_sysfs_teardown(module *mod);
// The taint letters of a module ("OFCE" order) into buf (at least 5 bytes).
void module_taint_letters(const module *mod, char *buf);

// Loads the image (len bytes, kept by the caller) with the user's argument string, or with
// kargs when it is not null.
[[nodiscard]] long module_load(void *image, unsigned long len, user_ptr<const char> uargs,
			       int flags, const char *kargs = nullptr);
// Unloads the module named name (at most MODULE_NAME_LEN - 1 characters). 0 or an error.
[[nodiscard]] long module_delete(const char *name);
// The four-pass layout of the allocated sections into the core and init areas: each
// section's area offset in its entsize (init ones with bit 31), the sizes in mod. 0, or
// -ENOEXEC when a size wraps.
[[nodiscard]] int module_layout_sections(module *mod, elf32_shdr *sechdrs, unsigned shnum,
					 const char *secstrings);
extern unsigned module_load_generation;

// The whole release of a module that reached step 16 (delete_module, failed init).
void module_free(module *mod);

} // namespace kernel
