// The object caches every jffs2 record comes from, and the message helper's pid.
#include <kernel/errno.h>
#include <kernel/init/initcall.h>
#include <kernel/mm/slab/kmem_cache.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/task_state.h>
#include <lib/compiler.h>
#include <lib/string.h>

#include "../debug.h"
#include "nodelist.h"

namespace kernel {

// Wraps the slab allocator in a typed allocate and free pair per record. At initcall time a
// table-driven loop fills the static cache pointers below, and the allocators use them unchecked,
// so none may run before that loop has succeeded. A failed allocation comes back as null for the
// caller to handle. Some allocators hand out raw memory, while others also put the record into its
// starting state. Directory entries vary in length, so they come from kmalloc instead.
static kmem_cache *full_dnode_cache;
static kmem_cache *raw_dirent_cache;
static kmem_cache *raw_inode_cache;
static kmem_cache *tmp_dnode_cache;
static kmem_cache *refblock_cache;
static kmem_cache *node_frag_cache;
static kmem_cache *inode_cache_cache;
static kmem_cache *xattr_datum_cache;
static kmem_cache *xattr_ref_cache;

// Returns 0 when there is no current task, so a message can still be printed then.
int
jffs2_current_pid()
{
	task_struct *task = get_current();
	return task ? int(task->pid_nr) : 0;
}

struct cache_recipe {
	kmem_cache **cache;
	const char *name;
	size_t size;
	unsigned long flags;
};

static const cache_recipe cache_recipes[] = {
	{&full_dnode_cache, "jffs2_full_dnode", sizeof(jffs2_full_dnode), 0},
	{&raw_dirent_cache, "jffs2_raw_dirent", sizeof(jffs2_raw_dirent), CACHE_FLAG_LINE_ALIGN},
	{&raw_inode_cache, "jffs2_raw_inode", sizeof(jffs2_raw_inode), CACHE_FLAG_LINE_ALIGN},
	{&tmp_dnode_cache, "jffs2_tmp_dnode", sizeof(jffs2_tmp_dnode), 0},
	{&refblock_cache, "jffs2_refblock", sizeof(jffs2_node_ref) * REFS_PER_BLOCK, 0},
	{&node_frag_cache, "jffs2_node_frag", sizeof(jffs2_node_frag), 0},
	{&inode_cache_cache, "jffs2_inode_cache", sizeof(jffs2_inode_cache), 0},
	{&xattr_datum_cache, "jffs2_xattr_datum", sizeof(jffs2_xattr_datum), 0},
	{&xattr_ref_cache, "jffs2_xattr_ref", sizeof(jffs2_xattr_ref), 0},
};

__init int
jffs2_create_slab_caches()
{
	for (const cache_recipe &recipe : cache_recipes) {
		*recipe.cache = kmem_cache_create(recipe.name, recipe.size, 0, recipe.flags, nullptr);
		// Rows after the failing one are still null from static initialization and teardown skips
		// them, so this one call undoes just the caches made so far.
		if (!*recipe.cache) {
			jffs2_destroy_slab_caches();
			return -ENOMEM;
		}
	}
	return 0;
}

fs_initcall(jffs2_create_slab_caches);

__init void
jffs2_destroy_slab_caches()
{
	for (const cache_recipe &recipe : cache_recipes) {
		if (*recipe.cache)
			kmem_cache_destroy(*recipe.cache);
		*recipe.cache = nullptr;
	}
}

// The memory is not zeroed. Set raw, ofs and size before handing the node to
// jffs2_fragtree_add_dnode, which sets frags itself unless size is 0.
jffs2_full_dnode *
jffs2_alloc_full_dnode()
{
	return static_cast<jffs2_full_dnode *>(kmem_cache_alloc(full_dnode_cache, GFP_KERNEL));
}

void
jffs2_free_full_dnode(jffs2_full_dnode *node)
{
	kmem_cache_free(full_dnode_cache, node);
}

jffs2_raw_dirent *
jffs2_alloc_raw_dirent()
{
	return static_cast<jffs2_raw_dirent *>(kmem_cache_alloc(raw_dirent_cache, GFP_KERNEL));
}

void
jffs2_free_raw_dirent(jffs2_raw_dirent *node)
{
	kmem_cache_free(raw_dirent_cache, node);
}

jffs2_raw_inode *
jffs2_alloc_raw_inode()
{
	return static_cast<jffs2_raw_inode *>(kmem_cache_alloc(raw_inode_cache, GFP_KERNEL));
}

void
jffs2_free_raw_inode(jffs2_raw_inode *node)
{
	kmem_cache_free(raw_inode_cache, node);
}

jffs2_tmp_dnode *
jffs2_alloc_tmp_dnode()
{
	return static_cast<jffs2_tmp_dnode *>(
		kmem_cache_alloc(tmp_dnode_cache, GFP_KERNEL | __GFP_ZERO));
}

void
jffs2_free_tmp_dnode(jffs2_tmp_dnode *tn)
{
	kmem_cache_free(tmp_dnode_cache, tn);
}

// Slots must leave here marked: jffs2_link_node_ref stops with jffs2_bug on a slot that is not
// REF_EMPTY_NODE.
jffs2_node_ref *
jffs2_alloc_refblock()
{
	auto refs = static_cast<jffs2_node_ref *>(kmem_cache_alloc(refblock_cache, GFP_KERNEL));
	if (!refs)
		return nullptr;
	for (u32 i = 0; i < REFS_PER_BLOCK - 1; i++) {
		refs[i].next_in_ino = nullptr;
		refs[i].flash_offset = REF_EMPTY_NODE;
	}
	// The last slot never holds a node. Its next_in_ino leads to the next refblock, and null there
	// tells jffs2_node_refs_reserve to hang a new one.
	refs[REFS_PER_BLOCK - 1].next_in_ino = nullptr;
	refs[REFS_PER_BLOCK - 1].flash_offset = REF_LINK_NODE;
	return refs;
}

// Takes the address of slot 0, since the whole array is one cache object. Read the link slot
// first, as jffs2_block_refs_release does, or the rest of the chain is lost.
void
jffs2_free_refblock(jffs2_node_ref *refs)
{
	kmem_cache_free(refblock_cache, refs);
}

jffs2_node_frag *
jffs2_alloc_node_frag()
{
	return static_cast<jffs2_node_frag *>(kmem_cache_alloc(node_frag_cache, GFP_KERNEL));
}

void
jffs2_free_node_frag(jffs2_node_frag *frag)
{
	kmem_cache_free(node_frag_cache, frag);
}

// Contents are undefined, so callers clear the record first; a stray nonzero ino would keep
// jffs2_inode_cache_add from assigning a number.
jffs2_inode_cache *
jffs2_alloc_inode_cache()
{
	return static_cast<jffs2_inode_cache *>(kmem_cache_alloc(inode_cache_cache, GFP_KERNEL));
}

void
jffs2_free_inode_cache(jffs2_inode_cache *ic)
{
	kmem_cache_free(inode_cache_cache, ic);
}

jffs2_xattr_datum *
jffs2_alloc_xattr_datum()
{
	auto xd = static_cast<jffs2_xattr_datum *>(
		kmem_cache_alloc(xattr_datum_cache, GFP_KERNEL | __GFP_ZERO));
	if (!xd)
		return nullptr;
	xd->class_ = JFFS2_OWNER_XATTR_DATUM;
	// An empty chain points back at its owner instead of null, the same convention as nodes in an
	// inode cache.
	xd->node = reinterpret_cast<jffs2_node_ref *>(xd);
	list_init(&xd->xindex);
	return xd;
}

void
jffs2_free_xattr_datum(jffs2_xattr_datum *xd)
{
	kmem_cache_free(xattr_datum_cache, xd);
}

jffs2_xattr_ref *
jffs2_alloc_xattr_ref()
{
	auto ref = static_cast<jffs2_xattr_ref *>(
		kmem_cache_alloc(xattr_ref_cache, GFP_KERNEL | __GFP_ZERO));
	if (!ref)
		return nullptr;
	ref->class_ = JFFS2_OWNER_XATTR_REF;
	ref->node = reinterpret_cast<jffs2_node_ref *>(ref);
	return ref;
}

void
jffs2_free_xattr_ref(jffs2_xattr_ref *ref)
{
	kmem_cache_free(xattr_ref_cache, ref);
}

// name_size has to include the terminating NUL, because names are compared with strcmp: "name"
// needs 5.
jffs2_dirent_entry *
jffs2_alloc_dirent_entry(u32 name_size)
{
	return static_cast<jffs2_dirent_entry *>(
		kmalloc(sizeof(jffs2_dirent_entry) + name_size, GFP_KERNEL));
}

void
jffs2_free_dirent_entry(jffs2_dirent_entry *entry)
{
	kfree(entry);
}

} // namespace kernel
