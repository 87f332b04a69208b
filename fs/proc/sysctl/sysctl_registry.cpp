// The sysctl registry's core: entry lookup in a directory, the directories a path needs,
// inserting a registration's entries into a directory, flat registration, and the release
// that takes a registration out of the tree when nothing relies on it any more.
//
// Counts of a registration:
//  - registrations: 1 for being registered, +1 for every registration that has it as
//    parent, +1 for every link or directory match another set's registration relies on,
//    +1 for each hold during a path walk. A directory the registry made gives up its own
//    1 once it is in place, so it lives as long as something below it does. At 0 the
//    registration leaves the tree and its parent is released in turn.
//  - refs: 1 for the registration itself and 1 for every /proc/sys inode made from it; at
//    0 the record is freed after an RCU grace period.
//  - calls_in_progress: /proc/sys operations running on it; removal waits for them.
// No lock: nothing here sleeps between reading the tree and changing it, except the
// allocation of a new directory, after which the lookup is repeated.

#include <kernel/container_of.h>
#include <kernel/errno.h>
#include <kernel/fs/inode.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/printk.h>
#include <kernel/sysctl/sysctl_registry.h>
#include <lib/compiler.h>
#include <lib/err.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

#include "sysctl_internal.h"

namespace kernel {

namespace {

constexpr u16 REGISTRY_DIR_MODE = S_IFDIR | 0555;

// The table of every set's top directory: one empty-named directory entry.
constinit const sysctl_table top_dir_table[] = {
	{"", nullptr, 0, REGISTRY_DIR_MODE, nullptr, nullptr, nullptr, nullptr, nullptr},
	{},
};

// Bytes compared over the shorter length; when equal, the shorter name first.
int
name_compare(const char *a, size_t a_len, const char *b, size_t b_len)
{
	const size_t shorter = a_len < b_len ? a_len : b_len;
	const int bytes = memcmp(a, b, shorter);
	if (bytes)
		return bytes;
	if (a_len == b_len)
		return 0;
	return a_len < b_len ? -1 : 1;
}

size_t
entry_index(const sysctl_registration *registration, const sysctl_table *entry)
{
	return static_cast<size_t>(entry - registration->table);
}

const sysctl_table *
node_entry(const sysctl_node *node, sysctl_registration **found)
{
	sysctl_registration *registration = node->registration;
	*found = registration;
	return &registration->table[node - registration->nodes];
}

size_t
count_entries(const sysctl_table *table)
{
	size_t count = 0;
	while (table && table[count].procname)
		count++;
	return count;
}

void
free_registration_rcu(rcu_head *head)
{
	kfree(container_of(head, sysctl_registration, rcu));
}

// Marks the registration as no longer usable, waiting for the operations still using it.
void
start_unregistering(sysctl_registration *registration)
{
	if (registration->calls_in_progress) {
		completion wait;
		init_completion(&wait);
		registration->unregistering = &wait;
		wait_for_completion(&wait);
	}
	registration->unregistering = sysctl_unregistering_marker();
}

bool
is_checked_handler(proc_handler handler)
{
	static constexpr proc_handler checked[] = {
		proc_dostring,
		proc_dointvec,
		proc_dointvec_minmax,
		proc_dointvec_jiffies,
		proc_dointvec_userhz_jiffies,
		proc_dointvec_ms_jiffies,
		proc_doulongvec_minmax,
		proc_doulongvec_ms_jiffies_minmax,
	};
	for (proc_handler known : checked)
		if (handler == known)
			return true;
	return false;
}

void
report_check_failure(const char *path, const sysctl_table *entry, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	va_format problem = {fmt, &args};
	printk(KERN_ERR "sysctl table check failed: %s/%s %pV\n", path, entry->procname,
	       &problem);
	va_end(args);
}

// Every problem of every entry is reported; the result says whether there was any.
bool
table_passes_check(const char *path, const sysctl_table *table)
{
	bool passes = true;
	for (const sysctl_table *entry = table; entry->procname; entry++) {
		if (entry->child) {
			report_check_failure(path, entry, "Not a file");
			passes = false;
		}
		if (is_checked_handler(entry->handler)) {
			if (!entry->data) {
				report_check_failure(path, entry, "No data");
				passes = false;
			}
			if (!entry->maxlen) {
				report_check_failure(path, entry, "No maxlen");
				passes = false;
			}
		}
		if (!entry->handler) {
			report_check_failure(path, entry, "No proc_handler");
			passes = false;
		}
		if (entry->mode & ~0666u) {
			report_check_failure(path, entry, "bogus .mode 0%o", entry->mode);
			passes = false;
		}
	}
	return passes;
}

// A new directory for the component name[0..len) of set: one block with the record, its
// node, its two-entry table and the name.
sysctl_dir *
new_dir(sysctl_set *set, const char *name, size_t len)
{
	const size_t bytes = sizeof(sysctl_dir) + sizeof(sysctl_node) + 2 * sizeof(sysctl_table) +
			     len + 1;
	auto *block = static_cast<char *>(kzalloc(bytes, GFP_KERNEL));
	if (!block)
		return nullptr;
	auto *dir = reinterpret_cast<sysctl_dir *>(block);
	auto *node = reinterpret_cast<sysctl_node *>(dir + 1);
	auto *table = reinterpret_cast<sysctl_table *>(node + 1);
	auto *copy = reinterpret_cast<char *>(table + 2);
	memcpy(copy, name, len);
	copy[len] = '\0';
	table[0].procname = copy;
	table[0].mode = REGISTRY_DIR_MODE;
	sysctl_registration_setup(&dir->header, set->dir.header.root, set, node, table);
	return dir;
}

// The subdirectory name[0..len) of dir: a directory entry gives it, another entry is
// -ENOTDIR, none -ENOENT.
sysctl_dir *
find_subdir(sysctl_dir *dir, const char *name, size_t len)
{
	sysctl_registration *registration;
	const sysctl_table *entry = sysctl_dir_lookup_entry(dir, name, len, &registration);
	if (!entry)
		return static_cast<sysctl_dir *>(ERR_PTR(-ENOENT));
	if (!sysctl_entry_is_dir(entry))
		return static_cast<sysctl_dir *>(ERR_PTR(-ENOTDIR));
	return sysctl_dir_of(registration);
}

// The held subdirectory name[0..len) of the held dir, made when missing; the hold on dir
// is given up either way. An error pointer when it cannot be had.
sysctl_dir *
get_subdir(sysctl_dir *dir, const char *name, size_t len)
{
	sysctl_set *set = dir->header.set;
	sysctl_dir *made = nullptr;
	sysctl_dir *subdir = find_subdir(dir, name, len);
	if (IS_ERR(subdir) && PTR_ERR(subdir) == -ENOENT) {
		made = new_dir(set, name, len);
		if (!made) {
			subdir = static_cast<sysctl_dir *>(ERR_PTR(-ENOMEM));
		} else {
			// The allocation may have slept: another registration may have made it.
			subdir = find_subdir(dir, name, len);
			if (IS_ERR(subdir) && PTR_ERR(subdir) == -ENOENT) {
				const int error = sysctl_insert_registration(dir, &made->header);
				subdir = error ? static_cast<sysctl_dir *>(ERR_PTR(error)) : made;
			}
		}
	}
	if (!IS_ERR(subdir)) {
		subdir->header.registrations++;
	} else {
		char where[SYSCTL_PATH_TEXT];
		sysctl_dir_path_text(dir, where, sizeof(where));
		printk(KERN_ERR "sysctl could not get directory: %s/%*.*s %ld\n", where,
		       static_cast<int>(len), static_cast<int>(len), name, PTR_ERR(subdir));
	}
	sysctl_registration_drop(&dir->header);
	if (made)
		sysctl_registration_drop(&made->header);
	return subdir;
}

int
insert_entry(sysctl_registration *registration, size_t index)
{
	sysctl_dir *dir = registration->parent;
	const sysctl_table *entry = &registration->table[index];
	rbtree_node **link = &dir->entries.node;
	rbtree_node *parent = nullptr;
	while (*link) {
		parent = *link;
		sysctl_registration *other;
		const sysctl_table *existing =
			node_entry(container_of(parent, sysctl_node, link), &other);
		// Both names end in a NUL, so one pass orders them as name_compare does.
		const int order = strcmp(entry->procname, existing->procname);
		if (order < 0) {
			link = &parent->left;
		} else if (order > 0) {
			link = &parent->right;
		} else {
			char where[SYSCTL_PATH_TEXT];
			sysctl_dir_path_text(dir, where, sizeof(where));
			printk(KERN_ERR "sysctl duplicate entry: %s/%s\n", where, entry->procname);
			return -EEXIST;
		}
	}
	rbtree_node *node = &registration->nodes[index].link;
	rb_link_node(node, parent, link);
	rb_insert_color(node, &dir->entries);
	return 0;
}

void
erase_entry(sysctl_registration *registration, size_t index)
{
	rbtree_node *node = &registration->nodes[index].link;
	if (rb_empty_node(node))
		return;
	rb_erase(node, &registration->parent->entries);
	rb_clear_node(node);
}

void
erase_entries(sysctl_registration *registration, size_t count)
{
	for (size_t index = 0; index < count; index++)
		erase_entry(registration, index);
}

} // namespace

// The root of /proc/sys. Its default set, the global set, starts with its top directory in
// place: registered once and referenced once, forever.
constinit sysctl_root sysctl_table_root = {
	.default_set = {
		.is_seen = nullptr,
		.dir = {
			.header = {
				.table = top_dir_table,
				.calls_in_progress = 0,
				.refs = 1,
				.registrations = 1,
				.unregistering = nullptr,
				.caller_table = nullptr,
				.root = &sysctl_table_root,
				.set = &sysctl_table_root.default_set,
				.parent = nullptr,
				.nodes = nullptr,
				.rcu = {},
			},
			.entries = {},
		},
	},
	.lookup = nullptr,
	.permissions = nullptr,
};

completion *
sysctl_unregistering_marker()
{
	// Never waited on: its address only says "nothing was in progress".
	static completion marker;
	return &marker;
}

void
sysctl_registration_setup(sysctl_registration *registration, sysctl_root *root,
			  sysctl_set *set, sysctl_node *nodes, const sysctl_table *table)
{
	registration->table = table;
	registration->caller_table = table;
	registration->calls_in_progress = 0;
	registration->refs = 1;
	registration->registrations = 1;
	registration->unregistering = nullptr;
	registration->root = root;
	registration->set = set;
	registration->parent = nullptr;
	registration->nodes = nodes;
	for (size_t index = 0; nodes && table[index].procname; index++) {
		rb_clear_node(&nodes[index].link);
		nodes[index].registration = registration;
	}
}

void
sysctl_dir_path_text(const sysctl_dir *dir, char *out, size_t size)
{
	// Top down: every directory's name followed by "/"; the top's name is empty.
	const sysctl_dir *chain[32];
	size_t depth = 0;
	for (const sysctl_dir *at = dir; at && depth < 32; at = at->header.parent)
		chain[depth++] = at;
	size_t used = 0;
	out[0] = '\0';
	while (depth-- > 0 && used + 1 < size)
		used += static_cast<size_t>(scnprintf(out + used, size - used, "%s/",
						      chain[depth]->header.table[0].procname));
}

const sysctl_table *
sysctl_dir_lookup_entry(sysctl_dir *dir, const char *name, size_t len,
			sysctl_registration **found)
{
	rbtree_node *node = dir->entries.node;
	while (node) {
		sysctl_registration *registration;
		const sysctl_table *entry =
			node_entry(container_of(node, sysctl_node, link), &registration);
		const int order = name_compare(name, len, entry->procname,
					       strlen(entry->procname));
		if (order < 0) {
			node = node->left;
		} else if (order > 0) {
			node = node->right;
		} else {
			*found = registration;
			return entry;
		}
	}
	return nullptr;
}

const sysctl_table *
sysctl_dir_first_entry(sysctl_dir *dir, sysctl_registration **found)
{
	rbtree_node *node = rb_first(&dir->entries);
	return node ? node_entry(container_of(node, sysctl_node, link), found) : nullptr;
}

const sysctl_table *
sysctl_dir_next_entry(const sysctl_table *entry, sysctl_registration *registration,
		      sysctl_registration **found)
{
	rbtree_node *node = rb_next(&registration->nodes[entry_index(registration, entry)].link);
	return node ? node_entry(container_of(node, sysctl_node, link), found) : nullptr;
}

sysctl_dir *
sysctl_dir_of(sysctl_registration *registration)
{
	return container_of(registration, sysctl_dir, header);
}

bool
sysctl_entry_is_dir(const sysctl_table *entry)
{
	return S_ISDIR(entry->mode);
}

bool
sysctl_entry_is_link(const sysctl_table *entry)
{
	return S_ISLNK(entry->mode);
}

sysctl_dir *
sysctl_find_subdir(sysctl_dir *dir, const char *name)
{
	return find_subdir(dir, name, strlen(name));
}

int
sysctl_insert_registration(sysctl_dir *dir, sysctl_registration *registration)
{
	dir->header.registrations++;
	registration->parent = dir;
	int error = sysctl_insert_links(registration);
	if (error)
		goto fail_links;
	for (size_t index = 0; registration->table[index].procname; index++) {
		error = insert_entry(registration, index);
		if (error) {
			erase_entries(registration, index);
			sysctl_put_links(registration);
			goto fail_links;
		}
	}
	return 0;
fail_links:
	registration->parent = nullptr;
	sysctl_registration_drop(&dir->header);
	return error;
}

void
sysctl_registration_drop(sysctl_registration *registration)
{
	while (registration && --registration->registrations == 0) {
		sysctl_dir *parent = registration->parent;
		sysctl_put_links(registration);
		start_unregistering(registration);
		if (parent)
			erase_entries(registration, count_entries(registration->table));
		sysctl_registration_put(registration);
		registration = parent ? &parent->header : nullptr;
	}
}

bool
sysctl_registration_use(sysctl_registration *registration)
{
	if (registration->unregistering)
		return false;
	registration->calls_in_progress++;
	return true;
}

void
sysctl_registration_release(sysctl_registration *registration)
{
	if (--registration->calls_in_progress == 0 && registration->unregistering &&
	    registration->unregistering != sysctl_unregistering_marker())
		complete(registration->unregistering);
}

void
sysctl_registration_get(sysctl_registration *registration)
{
	registration->refs++;
}

void
sysctl_registration_put(sysctl_registration *registration)
{
	if (registration && --registration->refs == 0)
		call_rcu(&registration->rcu, free_registration_rcu);
}

sysctl_registration *
sysctl_register_table_in_set(sysctl_set *set, const char *path, const sysctl_table *table)
{
	const size_t count = count_entries(table);
	auto *registration = static_cast<sysctl_registration *>(
		kzalloc(sizeof(sysctl_registration) + count * sizeof(sysctl_node), GFP_KERNEL));
	if (!registration)
		return nullptr;
	auto *nodes = count ? reinterpret_cast<sysctl_node *>(registration + 1) : nullptr;
	sysctl_registration_setup(registration, set->dir.header.root, set, nodes, table);
	if (!table_passes_check(path, table))
		goto fail;

	{
		sysctl_dir *dir = &set->dir;
		dir->header.registrations++;
		for (const char *at = path; *at;) {
			if (*at == '/') {
				at++;
				continue;
			}
			const char *end = strchrnul(at, '/');
			sysctl_dir *subdir = get_subdir(dir, at, static_cast<size_t>(end - at));
			if (IS_ERR(subdir))
				goto fail;
			dir = subdir;
			at = end;
		}
		const int error = sysctl_insert_registration(dir, registration);
		sysctl_registration_drop(&dir->header);
		if (!error)
			return registration;
	}
fail:
	kfree(registration);
	dump_stack();
	return nullptr;
}

__init sysctl_registration *
register_sysctl(const char *path, const sysctl_table *table)
{
	return sysctl_register_table_in_set(&sysctl_table_root.default_set, path, table);
}

void
sysctl_set_init(sysctl_set *set, sysctl_root *root, bool (*is_seen)(sysctl_set *set))
{
	memset(set, 0, sizeof(*set));
	set->is_seen = is_seen;
	sysctl_registration_setup(&set->dir.header, root, set, nullptr, top_dir_table);
}

void
sysctl_set_retire(sysctl_set *set)
{
	if (!rb_empty_root(&set->dir.entries))
		warn_slowpath_null("fs/proc/proc_sysctl", __LINE__);
}

__init void
sysctl_root_register(sysctl_root *)
{
}

void
proc_sys_poll_wake(sysctl_poll *poll)
{
	if (!poll)
		return;
	atomic_inc(&poll->event);
	wake_up_interruptible(&poll->wait);
}

} // namespace kernel
