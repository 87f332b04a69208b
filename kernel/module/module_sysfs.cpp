// /sys/module/<name> of a loaded module: the object (uevent comes with its type), the
// attribute files version, srcversion, initstate, coresize, initsize, taint and refcnt, the
// "holders" directory with a link per user, and the "parameters" group.
#include <kernel/device/kobject.h>
#include <kernel/errno.h>
#include <kernel/fstypes/sysfs.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/module/module_sysfs.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/completion.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

#include "module_internal.h"

namespace kernel {

namespace {

// Bounds the output of each show method below; scnprintf cuts longer text to fit and returns the
// bytes actually written, which becomes the read's length.
constexpr size_t PAGE_BYTES = 4096;

module *
mod_of(module_sysfs_object *mk)
{
	return mk->mod;
}

// The version pointer may be null, but attr_present keeps the file from being created then, so the
// format gets a real string. The same holds for srcversion.
ssize_t
show_version(module_attribute *, module_sysfs_object *mk, char *buf)
{
	return scnprintf(buf, PAGE_BYTES, "%s\n", mod_of(mk)->version);
}

ssize_t
show_srcversion(module_attribute *, module_sysfs_object *mk, char *buf)
{
	return scnprintf(buf, PAGE_BYTES, "%s\n", mod_of(mk)->srcversion);
}

ssize_t
show_initstate(module_attribute *, module_sysfs_object *mk, char *buf)
{
	// Stays in place for a state without a case below, such as MODULE_STATE_UNFORMED.
	const char *state = "unknown";
	switch (mod_of(mk)->state) {
	case MODULE_STATE_LIVE:
		state = "live";
		break;
	case MODULE_STATE_COMING:
		state = "coming";
		break;
	case MODULE_STATE_GOING:
		state = "going";
		break;
	}
	return scnprintf(buf, PAGE_BYTES, "%s\n", state);
}

ssize_t
show_coresize(module_attribute *, module_sysfs_object *mk, char *buf)
{
	return scnprintf(buf, PAGE_BYTES, "%u\n", mod_of(mk)->core_size);
}

ssize_t
show_initsize(module_attribute *, module_sysfs_object *mk, char *buf)
{
	return scnprintf(buf, PAGE_BYTES, "%u\n", mod_of(mk)->init_size);
}

ssize_t
show_taint(module_attribute *, module_sysfs_object *mk, char *buf)
{
	// Room for the four possible letters and the terminator, five bytes in all.
	char letters[8];
	module_taint_letters(mod_of(mk), letters);
	return scnprintf(buf, PAGE_BYTES, "%s\n", letters);
}

ssize_t
show_refcnt(module_attribute *, module_sysfs_object *mk, char *buf)
{
	return scnprintf(buf, PAGE_BYTES, "%lu\n", module_refcount(mod_of(mk)));
}

// The files in their order; version and srcversion only when the module has the text.
module_attribute modinfo_attrs[] = {
	{{"version", 0444}, show_version, nullptr},
	{{"srcversion", 0444}, show_srcversion, nullptr},
	{{"initstate", 0444}, show_initstate, nullptr},
	{{"coresize", 0444}, show_coresize, nullptr},
	{{"initsize", 0444}, show_initsize, nullptr},
	{{"taint", 0444}, show_taint, nullptr},
	{{"refcnt", 0444}, show_refcnt, nullptr},
};
constexpr unsigned modinfo_count = sizeof(modinfo_attrs) / sizeof(modinfo_attrs[0]);

// The index is the position in modinfo_attrs, so moving version or srcversion there means changing
// the tests here. Adding and removing both ask this, and so agree on which files exist.
bool
attr_present(const module *mod, unsigned i)
{
	if (i == 0)
		return mod->version;
	if (i == 1)
		return mod->srcversion;
	return true;
}

// Removes the files below index upto, which is itself excluded: when creation fails at 3, files 0
// to 2 go, less those never made. Clearing the pointer makes a second call do nothing.
void
attrs_remove(module *mod, unsigned upto)
{
	if (!mod->modinfo_attrs)
		return;
	for (unsigned i = 0; i < upto; i++)
		if (attr_present(mod, i))
			sysfs_remove_file(&mod->mkobj->kobj, &mod->modinfo_attrs[i].attr);
	kfree(mod->modinfo_attrs);
	mod->modinfo_attrs = nullptr;
}

int
attrs_add(module *mod)
{
	// Each module gets its own copy of the table. The files are created from attributes inside it,
	// so it is freed only after they are removed.
	auto *copy = static_cast<module_attribute *>(kzalloc(sizeof(modinfo_attrs), GFP_KERNEL));
	if (!copy)
		return -ENOMEM;
	memcpy(copy, modinfo_attrs, sizeof(modinfo_attrs));
	mod->modinfo_attrs = copy;
	for (unsigned i = 0; i < modinfo_count; i++) {
		if (!attr_present(mod, i))
			continue;
		int error = sysfs_create_file(&mod->mkobj->kobj, &copy[i].attr);
		if (error) {
			attrs_remove(mod, i);
			return error;
		}
	}
	return 0;
}

// Stops before upto, so a failed add passes the entry whose link was not made, and teardown passes
// the list head to cover the whole list. It walks target_list, so it has to run before
// module_release_targets empties that list.
void
holders_links_remove(module *mod, list_link *upto)
{
	for (list_link *l = mod->target_list.next; l != upto; l = l->next) {
		module_usage *use = container_of(l, module_usage, target_list);
		sysfs_remove_link(use->target->holders_dir, mod->name);
	}
}

int
holders_links_add(module *mod)
{
	for (list_link *l = mod->target_list.next; l != &mod->target_list; l = l->next) {
		module_usage *use = container_of(l, module_usage, target_list);
		int error = sysfs_create_link(use->target->holders_dir, &mod->mkobj->kobj, mod->name);
		if (error) {
			holders_links_remove(mod, l);
			return error;
		}
	}
	return 0;
}

// Drops the object and waits until its last reference is gone, then frees it.
void
object_drop(module *mod)
{
	module_sysfs_object *mk = mod->mkobj;
	completion done;
	init_completion(&done);
	// Set before the put, which may itself drop the last reference. The completion lives on this
	// stack, so the function cannot return before the wait ends.
	mk->kobj_completion = &done;
	kobject_put(&mk->kobj);
	wait_for_completion(&done);
	kfree(mk);
	mod->mkobj = nullptr;
}

} // namespace

// Letters come out in table order, not bit order: taints 0x1002 (bits 12 and 1) gives "OF". With
// none of the four bits set the result is an empty string. The buffer needs at least five bytes.
void
module_taint_letters(const module *mod, char *buf)
{
	// Out-of-tree, forced, staging, unsigned: the kernel-wide bit numbers 12, 1, 10, 13.
	static constexpr struct {
		unsigned bit;
		char letter;
	} letters[] = {{12, 'O'}, {1, 'F'}, {10, 'C'}, {13, 'E'}};
	unsigned n = 0;
	for (const auto &l : letters)
		if (mod->taints & (1u << l.bit))
			buf[n++] = l.letter;
	buf[n] = '\0';
}

int
module_sysfs_setup(module *mod)
{
	if (!module_kset) {
		printk(KERN_ERR "%s: module sysfs not initialized\n", mod->name);
		return -EINVAL;
	}
	if (kobject *old = kset_lookup_by_name(module_kset, mod->name)) {
		printk(KERN_ERR "%s: module is already loaded\n", mod->name);
		kobject_put(old);
		return -EINVAL;
	}
	auto *mk = static_cast<module_sysfs_object *>(kzalloc(sizeof(module_sysfs_object), GFP_KERNEL));
	if (!mk)
		return -ENOMEM;
	// Both pointers are set before the object is added: the show methods reach the module through
	// mk, and object_drop reaches mk through the module.
	mk->mod = mod;
	mod->mkobj = mk;
	int error = module_sysfs_object_add(mk, mod->name);
	if (error)
		goto out_object;
	mod->holders_dir = kobject_create_and_add("holders", &mk->kobj);
	if (!mod->holders_dir) {
		error = -ENOMEM;
		goto out_object;
	}
	error = module_params_sysfs_add(mk, mod->kp, mod->num_kp);
	if (error)
		goto out_holders;
	error = attrs_add(mod);
	if (error)
		goto out_params;
	error = holders_links_add(mod);
	if (error)
		goto out_attrs;
	(void)kobject_uevent(&mk->kobj, KOBJ_ADD);
	return 0;

// The labels undo the steps in reverse order. attrs_add and holders_links_add clean up their own
// partial work, so a failure in either enters at the label for the step before it.
out_attrs:
	attrs_remove(mod, modinfo_count);
out_params:
	module_params_sysfs_remove(mk);
out_holders:
	kobject_put(mod->holders_dir);
	mod->holders_dir = nullptr;
out_object:
	object_drop(mod);
	return error;
}

void
module_sysfs_teardown(module *mod)
{
	// Null when setup did not run, when it failed (object_drop clears it), or after an earlier
	// teardown.
	if (!mod->mkobj)
		return;
	holders_links_remove(mod, &mod->target_list);
	attrs_remove(mod, modinfo_count);
	module_params_sysfs_remove(mod->mkobj);
	if (mod->mkobj->drivers_dir)
		kobject_put(mod->mkobj->drivers_dir);
	kobject_put(mod->holders_dir);
	mod->holders_dir = nullptr;
	object_drop(mod);
}

kobject *
module_kobject_of(module *mod)
{
	// Takes no reference, so the result is good only while the module keeps its object.
	return mod && mod->mkobj ? &mod->mkobj->kobj : nullptr;
}

} // namespace kernel
