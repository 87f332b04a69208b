// The sysctl registry: the registered sysctl_table arrays arranged as the directory tree that
// /proc/sys shows. Each registered array is a sysctl_registration whose entries sit, by
// name, in the red-black tree of the directory they were registered in; the directories a
// path needs are registrations the registry makes itself, and they live exactly as long as
// something below them is registered. A set is one such tree (the global set, or one per
// network namespace); a root chooses which of its sets a caller sees. A table registered in
// another set is linked into the global tree so that /proc/sys reaches it.
//
// Everything here runs in process context; registration and unregistration may sleep.
// The tree and the counters change without a lock between sleeps (one processor, no
// preemption); unregistration waits for the /proc/sys operations that use a registration.
#pragma once

#include <kernel/locking/rcu_head.h>
#include <kernel/sched/completion.h>
#include <kernel/sysctl/sysctl.h>
#include <kernel/types.h>
#include <lib/tree/rbtree.h>

namespace kernel {

struct sysctl_dir;
struct sysctl_set;
struct sysctl_root;
struct nsproxy;
struct inode_operations;
struct file_operations;

// One entry's place in its directory's tree; its entry is the table entry at the same
// index as the node.
struct sysctl_node {
	rbtree_node link;
	sysctl_registration *registration;
};

// One registered table array (a directory the registry made is one too).
struct sysctl_registration {
	const sysctl_table *table;	// the entries this registration inserted
	int calls_in_progress;		// /proc/sys operations using it now
	int refs;			// itself and every /proc/sys inode made from it
	int registrations;		// see sysctl_registry.cpp; at 0 it leaves the tree
	// Null while registered; while being removed, the completion removal waits on, or
	// sysctl_unregistering_marker when nothing was in progress.
	completion *unregistering;
	// What the registering caller passed (a tree registration is told apart by it), or
	// for a sub-registration of a tree the file-table copy the registry made (or null).
	const sysctl_table *caller_table;
	sysctl_root *root;
	sysctl_set *set;
	sysctl_dir *parent;		// null for the top directory of a set
	sysctl_node *nodes;		// one per entry, right behind this record
	rcu_head rcu;			// the delayed free once refs reaches 0
};

// A directory: a registration with a single directory entry, and the entries in it.
struct sysctl_dir {
	sysctl_registration header;
	rb_root entries;
};

struct sysctl_set {
	bool (*is_seen)(sysctl_set *set);	// null: every caller sees the set
	sysctl_dir dir;				// the top of the set
};

struct sysctl_root {
	sysctl_set default_set;
	// The set for a caller with these namespaces; null (or a null result) means the default.
	sysctl_set *(*lookup)(sysctl_root *root, nsproxy *namespaces);
	// The mode a caller gets for an entry; null means the entry's own mode.
	int (*permissions)(sysctl_registration *registration, const sysctl_table *entry);
};

// The root of /proc/sys; its default set is the global set.
extern sysctl_root sysctl_table_root;

// One part of a path given as an array, ended by a null name.
struct sysctl_path {
	const char *procname;
};

// Registration: the registration or null (problems are logged with a stack trace).
// A flat table (files only) under a "/"-separated path of the global set.
[[nodiscard]] sysctl_registration *register_sysctl(const char *path, const sysctl_table *table);
// A nested tree of tables, from the top of the global set.
[[nodiscard]] sysctl_registration *register_sysctl_table(const sysctl_table *table);
// The same below the path parts.
[[nodiscard]] sysctl_registration *register_sysctl_paths(const sysctl_path *path,
							 const sysctl_table *table);
// A flat table in a given set (register_sysctl's core, also for namespace sets).
[[nodiscard]] sysctl_registration *sysctl_register_table_in_set(sysctl_set *set,
								const char *path,
								const sysctl_table *table);
// Undoes any of the above (null ignored); waits for /proc/sys calls using it. The caller
// frees its own tables afterwards.
void unregister_sysctl_table(sysctl_registration *registration);

// An empty set under root whose top is an empty-named directory.
void sysctl_set_init(sysctl_set *set, sysctl_root *root, bool (*is_seen)(sysctl_set *set));
// Warns when the set still holds entries; frees nothing.
void sysctl_set_retire(sysctl_set *set);
void sysctl_root_register(sysctl_root *root);

// Tells pollers of the entry that its value changed; null ignored. Any process context.
void proc_sys_poll_wake(sysctl_poll *poll);

// The uses /proc/sys operations hold while they run: false (and nothing taken) once the
// registration is being unregistered. Releasing the last use of a registration being
// removed lets the removal go on.
[[nodiscard]] bool sysctl_registration_use(sysctl_registration *registration);
void sysctl_registration_release(sysctl_registration *registration);

// References held by /proc/sys inodes; the last put frees the record after an RCU grace
// period. Null ignored by put.
void sysctl_registration_get(sysctl_registration *registration);
void sysctl_registration_put(sysctl_registration *registration);

// True while the registration can no longer be used (being removed or removed).
[[nodiscard]] inline bool
sysctl_registration_unregistering(const sysctl_registration *registration)
{
	return registration->unregistering != nullptr;
}

// The entry named name[0..len) in dir, with its registration in *found; null when none.
[[nodiscard]] const sysctl_table *sysctl_dir_lookup_entry(sysctl_dir *dir, const char *name,
							  size_t len,
							  sysctl_registration **found);
// The entries of dir in name order: the first, and the one after an entry of dir.
[[nodiscard]] const sysctl_table *sysctl_dir_first_entry(sysctl_dir *dir,
							 sysctl_registration **found);
[[nodiscard]] const sysctl_table *sysctl_dir_next_entry(const sysctl_table *entry,
							sysctl_registration *registration,
							sysctl_registration **found);

// The directory record whose directory entry is entry of registration.
[[nodiscard]] sysctl_dir *sysctl_dir_of(sysctl_registration *registration);

// Whether an entry is a directory of the registry or a link into another set.
[[nodiscard]] bool sysctl_entry_is_dir(const sysctl_table *entry);
[[nodiscard]] bool sysctl_entry_is_link(const sysctl_table *entry);

// Follows a link entry for the caller with these namespaces: on success the use of
// *registration is released and the target's registration (used) and entry replace the
// pair; otherwise a negative error and nothing changes.
[[nodiscard]] int sysctl_follow_link(sysctl_registration **registration,
				     const sysctl_table **entry, nsproxy *namespaces);

// /proc/sys. The operations of its directories (also of the "sys" entry itself, whose
// inode stands for the top of the global set).
extern const inode_operations proc_sys_dir_inode_operations;
extern const file_operations proc_sys_dir_file_operations;
// The proc root's set-up step: makes /proc/sys and registers the base tables.
void proc_sys_init();

} // namespace kernel
