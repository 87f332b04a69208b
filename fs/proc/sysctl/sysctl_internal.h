// What the files of the sysctl registry share among themselves (sysctl_registry.cpp, the
// links into the global set, the nested registrations, /proc/sys).
#pragma once

#include <kernel/sysctl/sysctl_registry.h>

namespace kernel {

// Enough for any directory path the registry prints in a message.
constexpr size_t SYSCTL_PATH_TEXT = 256;

// The unregistering value of a registration removed with nothing in progress.
[[nodiscard]] completion *sysctl_unregistering_marker();

// Fills a new registration: counts 1, root and set given, every node pointing back.
void sysctl_registration_setup(sysctl_registration *registration, sysctl_root *root,
			       sysctl_set *set, sysctl_node *nodes, const sysctl_table *table);

// Lowers the registration count; at 0 the registration leaves the tree (waiting for its
// uses), its reference is dropped and its parent is dropped the same way. Null ignored.
void sysctl_registration_drop(sysctl_registration *registration);

// Inserts the registration's entries into dir, linking them into the global set first when
// the registration belongs to another set: 0, or -EEXIST / -ENOMEM with nothing changed.
[[nodiscard]] int sysctl_insert_registration(sysctl_dir *dir, sysctl_registration *registration);

// The subdirectory name of dir, or an error pointer (-ENOENT, -ENOTDIR).
[[nodiscard]] sysctl_dir *sysctl_find_subdir(sysctl_dir *dir, const char *name);

// "/a/b/" for the directory a/b of a set (the top prints as "/").
void sysctl_dir_path_text(const sysctl_dir *dir, char *out, size_t size);

// The links of a registration of another set into the global set: made (or the existing
// counterparts held) at insertion, released at removal. Nothing for the global set itself.
[[nodiscard]] int sysctl_insert_links(sysctl_registration *registration);
void sysctl_put_links(sysctl_registration *registration);

} // namespace kernel
