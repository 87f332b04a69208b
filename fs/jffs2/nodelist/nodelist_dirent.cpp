// Directory-entry lists, sorted by name hash; for one name the highest version stays.
#include <lib/string.h>

#include "nodelist.h"

namespace kernel {

void
jffs2_dirent_list_add(jffs2_mount_state *c, jffs2_dirent_entry *entry, jffs2_dirent_entry **list)
{
	for (; *list && (*list)->nhash <= entry->nhash; list = &(*list)->next) {
		jffs2_dirent_entry *old = *list;
		if (old->nhash != entry->nhash || strcmp(old->name, entry->name))
			continue;
		if (entry->version < old->version) {
			jffs2_mark_node_obsolete(c, entry->raw);
			jffs2_free_dirent_entry(entry);
			return;
		}
		entry->next = old->next;
		if (old->raw)
			jffs2_mark_node_obsolete(c, old->raw);
		jffs2_free_dirent_entry(old);
		*list = entry;
		return;
	}
	entry->next = *list;
	*list = entry;
}

} // namespace kernel
