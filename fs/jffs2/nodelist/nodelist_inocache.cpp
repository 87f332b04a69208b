// The inode-cache hash: bucket = ino modulo the bucket count, each bucket a singly linked
// list in ascending ino order.
#include <kernel/locking/spinlock.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/wait.h>
#include <lib/string.h>

#include "../debug.h"
#include "../xattr/xattr.h"
#include "nodelist.h"

namespace kernel {

// Finds, inserts and removes inode records by number, with every walk relying on the ascending
// order to stop early. Insertion, removal and state changes take inocache_lock themselves, so they
// must not be called with it held; lookup and the final teardown take no lock. During a scan,
// jffs2_scan_make_ino_cache looks a number up first and inserts a new record only when none
// exists.
static jffs2_inode_cache **
bucket_of(jffs2_mount_state *c, u32 ino)
{
	return &c->inocache_list[ino % c->inocache_hashsize];
}

jffs2_inode_cache *
jffs2_inode_cache_find(jffs2_mount_state *c, u32 ino)
{
	jffs2_inode_cache *ic = *bucket_of(c, ino);
	// With 8 buckets holding 1, 9, 17 and 33 in bucket 1, a search for 25 stops at 33 and returns
	// null.
	while (ic && ic->ino < ino)
		ic = ic->next;
	return ic && ic->ino == ino ? ic : nullptr;
}

void
jffs2_inode_cache_add(jffs2_mount_state *c, jffs2_inode_cache *ic)
{
	spin_lock(&c->inocache_lock);
	// A zero ino asks for a fresh number. It is taken under the lock so that two callers cannot
	// get the same one, and before bucket_of, which depends on it.
	if (!ic->ino)
		ic->ino = ++c->highest_ino;
	jffs2_inode_cache **link = bucket_of(c, ic->ino);
	while (*link && (*link)->ino < ic->ino)
		link = &(*link)->next;
	ic->next = *link;
	*link = ic;
	spin_unlock(&c->inocache_lock);
}

// Treat ic as gone afterwards: it is freed here unless its state is reading or clearing. Attribute
// references must already be detached.
void
jffs2_inode_cache_remove(jffs2_mount_state *c, jffs2_inode_cache *ic)
{
	if (ic->xref)
		jffs2_bug();
	spin_lock(&c->inocache_lock);
	jffs2_inode_cache **link = bucket_of(c, ic->ino);
	while (*link && (*link)->ino < ic->ino)
		link = &(*link)->next;
	if (*link == ic)
		*link = ic->next;
	// A reader or clearer in progress frees the record itself.
	if (ic->state != INO_STATE_READING && ic->state != INO_STATE_CLEARING)
		jffs2_free_inode_cache(ic);
	spin_unlock(&c->inocache_lock);
}

void
jffs2_inode_cache_set_state(jffs2_mount_state *c, jffs2_inode_cache *ic, u16 state)
{
	spin_lock(&c->inocache_lock);
	ic->state = state;
	wake_up_all(&c->inocache_wq);
	spin_unlock(&c->inocache_lock);
}

void
jffs2_inode_caches_free(jffs2_mount_state *c)
{
	for (u32 i = 0; i < c->inocache_hashsize; i++) {
		jffs2_inode_cache *ic = c->inocache_list[i];
		while (ic) {
			// Read before the free, which invalidates ic.
			jffs2_inode_cache *next = ic->next;
			if (ic->xref)
				jffs2_xattr_free_inode(c, ic);
			jffs2_free_inode_cache(ic);
			ic = next;
		}
		c->inocache_list[i] = nullptr;
	}
}

jffs2_inode_cache *
jffs2_scan_make_ino_cache(jffs2_mount_state *c, u32 ino)
{
	jffs2_inode_cache *ic = jffs2_inode_cache_find(c, ino);
	if (ic)
		return ic;
	// Keeps later assigned numbers above those seen on flash: after 33 is scanned, the next new
	// inode gets 34.
	if (ino > c->highest_ino)
		c->highest_ino = ino;
	ic = jffs2_alloc_inode_cache();
	if (!ic) {
		JFFS2_NOTICE("%s(): allocation of inode cache failed\n", __func__);
		return nullptr;
	}
	memset(ic, 0, sizeof *ic);
	ic->ino = ino;
	ic->nodes = reinterpret_cast<jffs2_node_ref *>(ic);
	if (ino == JFFS2_ROOT_INO)
		ic->pino_nlink = 1;
	jffs2_inode_cache_add(c, ic);
	return ic;
}

} // namespace kernel
