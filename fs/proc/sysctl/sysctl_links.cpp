// Links from the global set into other sets (a network namespace's): an entry registered in
// another set appears in the directory of the same path in the global set as a link entry
// (mode 0120777, data: the other set's root), unless a counterpart is already there (a
// directory for a directory entry, or a link to the same root). /proc/sys follows a link to
// the caller's own set when it is looked up or listed.
//
// The global counterparts are held (registration count) for as long as the entries that
// rely on them are registered; a link record's count is its number of entries, one for
// each entry of the registration that made it.

#include <kernel/container_of.h>
#include <kernel/errno.h>
#include <kernel/fs/inode.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/printk.h>
#include <kernel/sysctl/sysctl_registry.h>
#include <lib/err.h>
#include <lib/string.h>

#include "sysctl_internal.h"

namespace kernel {

namespace {

sysctl_set *
global_set()
{
	return &sysctl_table_root.default_set;
}

// The directory of set with the same path as dir (of any set), or an error pointer.
sysctl_dir *
translate_dir(sysctl_set *set, sysctl_dir *dir)
{
	if (!dir->header.parent)
		return &set->dir;
	sysctl_dir *parent = translate_dir(set, dir->header.parent);
	if (IS_ERR(parent))
		return parent;
	return sysctl_find_subdir(parent, dir->header.table[0].procname);
}

// Whether the global entry is the counterpart of entry of a registration under root.
bool
is_counterpart(const sysctl_table *global, const sysctl_table *entry, sysctl_root *root)
{
	if (sysctl_entry_is_dir(global) && sysctl_entry_is_dir(entry))
		return true;
	return sysctl_entry_is_link(global) && global->data == root;
}

// When every entry of table already has its counterpart in dir, holds them all and says so.
bool
hold_existing_links(sysctl_dir *dir, const sysctl_table *table, sysctl_root *root)
{
	for (const sysctl_table *entry = table; entry->procname; entry++) {
		sysctl_registration *registration;
		const sysctl_table *global = sysctl_dir_lookup_entry(
			dir, entry->procname, strlen(entry->procname), &registration);
		if (!global || !is_counterpart(global, entry, root))
			return false;
	}
	for (const sysctl_table *entry = table; entry->procname; entry++) {
		sysctl_registration *registration;
		(void)sysctl_dir_lookup_entry(dir, entry->procname, strlen(entry->procname),
					      &registration);
		registration->registrations++;
	}
	return true;
}

// One block: the record, a node and a link entry per entry, the terminator, the names.
sysctl_registration *
new_links(sysctl_dir *dir, const sysctl_table *table, sysctl_root *link_root)
{
	size_t count = 0;
	size_t name_bytes = 0;
	for (const sysctl_table *entry = table; entry->procname; entry++) {
		count++;
		name_bytes += strlen(entry->procname) + 1;
	}
	const size_t bytes = sizeof(sysctl_registration) + count * sizeof(sysctl_node) +
			     (count + 1) * sizeof(sysctl_table) + name_bytes;
	auto *block = static_cast<char *>(kzalloc(bytes, GFP_KERNEL));
	if (!block)
		return nullptr;
	auto *links = reinterpret_cast<sysctl_registration *>(block);
	auto *nodes = reinterpret_cast<sysctl_node *>(links + 1);
	auto *link_table = reinterpret_cast<sysctl_table *>(nodes + count);
	auto *names = reinterpret_cast<char *>(link_table + count + 1);
	for (size_t index = 0; index < count; index++) {
		const size_t len = strlen(table[index].procname) + 1;
		memcpy(names, table[index].procname, len);
		link_table[index].procname = names;
		link_table[index].mode = S_IFLNK | 0777;
		link_table[index].data = link_root;
		names += len;
	}
	sysctl_registration_setup(links, dir->header.root, dir->header.set,
				  count ? nodes : nullptr, link_table);
	links->registrations = static_cast<int>(count);
	return links;
}

} // namespace

int
sysctl_insert_links(sysctl_registration *registration)
{
	if (registration->set == global_set())
		return 0;
	sysctl_dir *global_parent = translate_dir(global_set(), registration->parent);
	if (IS_ERR(global_parent))
		return 0;
	if (hold_existing_links(global_parent, registration->table, registration->root))
		return 0;

	global_parent->header.registrations++;
	int error = 0;
	sysctl_registration *links =
		new_links(global_parent, registration->table, registration->root);
	if (!links) {
		error = -ENOMEM;
	} else if (hold_existing_links(global_parent, registration->table, registration->root)) {
		// Made meanwhile by someone else while the allocation slept.
		kfree(links);
	} else {
		error = sysctl_insert_registration(global_parent, links);
		if (error)
			kfree(links);
	}
	sysctl_registration_drop(&global_parent->header);
	return error;
}

void
sysctl_put_links(sysctl_registration *registration)
{
	if (registration->set == global_set() || !registration->parent)
		return;
	sysctl_dir *global_parent = translate_dir(global_set(), registration->parent);
	if (IS_ERR(global_parent))
		return;
	for (const sysctl_table *entry = registration->table; entry->procname; entry++) {
		sysctl_registration *link_registration;
		const sysctl_table *global = sysctl_dir_lookup_entry(
			global_parent, entry->procname, strlen(entry->procname), &link_registration);
		if (global && is_counterpart(global, entry, registration->root)) {
			sysctl_registration_drop(link_registration);
			continue;
		}
		char where[SYSCTL_PATH_TEXT];
		sysctl_dir_path_text(global_parent, where, sizeof(where));
		printk(KERN_ERR "sysctl link missing during unregister: %s/%s\n", where,
		       entry->procname);
	}
}

int
sysctl_follow_link(sysctl_registration **registration, const sysctl_table **entry,
		   nsproxy *namespaces)
{
	auto *root = static_cast<sysctl_root *>((*entry)->data);
	sysctl_set *set = root->lookup ? root->lookup(root, namespaces) : nullptr;
	if (!set)
		set = &root->default_set;
	sysctl_dir *dir = translate_dir(set, (*registration)->parent);
	if (IS_ERR(dir))
		return static_cast<int>(PTR_ERR(dir));
	sysctl_registration *target_registration;
	const sysctl_table *target =
		sysctl_dir_lookup_entry(dir, (*entry)->procname, strlen((*entry)->procname),
					&target_registration);
	if (!target || !sysctl_registration_use(target_registration))
		return -ENOENT;
	sysctl_registration_release(*registration);
	*registration = target_registration;
	*entry = target;
	return 0;
}

} // namespace kernel
