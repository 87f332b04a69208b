// Nested registrations: a tree of tables (directory entries with child tables) is split
// into flat registrations, one per level that has files (or has nothing at all), each at
// its directory's path. When one suffices it is the result; otherwise a tree registration
// lists them and unregistration undoes them last first. A level with both files and
// directories registers a copy of its file entries, which the registry frees again.

#include <kernel/errno.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/sysctl/sysctl_registry.h>
#include <lib/compiler.h>
#include <lib/string.h>

#include "sysctl_internal.h"

namespace kernel {

namespace {

constexpr size_t PATH_BUFFER = 4096;

// A registration standing for several: only its caller's table is set.
struct sysctl_tree_registration {
	sysctl_registration header;
	size_t count;
	sysctl_registration *subs[];
};

// How many flat registrations the table needs.
size_t
count_registrations(const sysctl_table *table)
{
	if (!table || !table->procname)
		return 1;
	size_t count = 0;
	bool has_files = false;
	for (const sysctl_table *entry = table; entry->procname; entry++) {
		if (entry->child)
			count += count_registrations(entry->child);
		else
			has_files = true;
	}
	return count + (has_files ? 1 : 0);
}

// Appends "name/" at path[length]; the new length, or 0 when it would not fit.
__init size_t
append_path(char *path, size_t length, const char *name)
{
	const size_t name_length = strlen(name);
	if (length + name_length + 2 >= PATH_BUFFER)
		return 0;
	memcpy(path + length, name, name_length);
	path[length + name_length] = '/';
	path[length + name_length + 1] = '\0';
	return length + name_length + 1;
}

struct leaf_walk {
	sysctl_set *set;
	char *path;
	sysctl_registration **next;	// where the next sub-registration goes
};

__init int
register_leaves(leaf_walk *walk, size_t length, const sysctl_table *table)
{
	size_t dirs = 0;
	size_t files = 0;
	for (const sysctl_table *entry = table; entry->procname; entry++)
		entry->child ? dirs++ : files++;

	const sysctl_table *file_table = table;
	sysctl_table *copy = nullptr;
	if (dirs && files) {
		copy = static_cast<sysctl_table *>(
			kzalloc((files + 1) * sizeof(sysctl_table), GFP_KERNEL));
		if (!copy)
			return -ENOMEM;
		size_t at = 0;
		for (const sysctl_table *entry = table; entry->procname; entry++)
			if (!entry->child)
				copy[at++] = *entry;
		file_table = copy;
	}
	if (files || !dirs) {
		sysctl_registration *registration =
			sysctl_register_table_in_set(walk->set, walk->path, file_table);
		if (!registration) {
			kfree(copy);
			return -ENOMEM;
		}
		registration->caller_table = copy;
		*walk->next++ = registration;
	}
	for (const sysctl_table *entry = table; entry->procname; entry++) {
		if (!entry->child)
			continue;
		const size_t deeper = append_path(walk->path, length, entry->procname);
		if (!deeper)
			return -ENAMETOOLONG;
		const int error = register_leaves(walk, deeper, entry->child);
		walk->path[length] = '\0';
		if (error)
			return error;
	}
	return 0;
}

void
unregister_subs(sysctl_registration **subs, size_t count)
{
	while (count-- > 0) {
		const sysctl_table *copy = subs[count]->caller_table;
		unregister_sysctl_table(subs[count]);
		kfree(copy);
	}
}

sysctl_registration *
register_tree(char *path, size_t length, const sysctl_table *table,
	      const sysctl_table *caller_table, size_t count)
{
	auto *tree = static_cast<sysctl_tree_registration *>(
		kzalloc(sizeof(sysctl_tree_registration) + count * sizeof(sysctl_registration *),
			GFP_KERNEL));
	if (!tree)
		return nullptr;
	tree->header.caller_table = caller_table;
	leaf_walk walk = {&sysctl_table_root.default_set, path, tree->subs};
	if (register_leaves(&walk, length, table)) {
		unregister_subs(tree->subs, static_cast<size_t>(walk.next - tree->subs));
		kfree(tree);
		return nullptr;
	}
	tree->count = static_cast<size_t>(walk.next - tree->subs);
	return &tree->header;
}

} // namespace

__init sysctl_registration *
register_sysctl_paths(const sysctl_path *path, const sysctl_table *table)
{
	const sysctl_table *caller_table = table;
	const size_t count = count_registrations(table);
	auto *buffer = static_cast<char *>(kmalloc(PATH_BUFFER, GFP_KERNEL));
	if (!buffer)
		return nullptr;
	buffer[0] = '\0';
	sysctl_registration *registration = nullptr;
	size_t length = 0;
	for (const sysctl_path *part = path; part && part->procname; part++) {
		length = append_path(buffer, length, part->procname);
		if (!length)
			goto out;
	}
	while (table->procname && table->child && !table[1].procname) {
		length = append_path(buffer, length, table->procname);
		if (!length)
			goto out;
		table = table->child;
	}
	if (count == 1) {
		registration = register_sysctl(buffer, table);
		if (registration)
			registration->caller_table = caller_table;
	} else {
		registration = register_tree(buffer, length, table, caller_table, count);
	}
out:
	kfree(buffer);
	return registration;
}

__init sysctl_registration *
register_sysctl_table(const sysctl_table *table)
{
	return register_sysctl_paths(nullptr, table);
}

void
unregister_sysctl_table(sysctl_registration *registration)
{
	if (!registration)
		return;
	if (count_registrations(registration->caller_table) > 1) {
		auto *tree = reinterpret_cast<sysctl_tree_registration *>(registration);
		unregister_subs(tree->subs, tree->count);
		kfree(tree);
		return;
	}
	sysctl_registration_drop(registration);
}

} // namespace kernel
