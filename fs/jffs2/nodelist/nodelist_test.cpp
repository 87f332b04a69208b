#include <kernel/fs/dcache/dentry.h>
#include <kernel/ktest.h>
#include <lib/string.h>

#include "nodelist.h"
#include "nodelist_test_fixture.h"

namespace kernel {

// Refs linked across several refblocks keep flash order: each length is the distance to
// the next ref through the link slots, the last one's reaches the write position, the
// accounting follows the states, and an owner's chain ends in the owner.
KTEST(jffs2_node, refs_link_account_and_measure)
{
	model_fixture m;
	jffs2_inode_cache *ic = jffs2_scan_make_ino_cache(&m.c, 5);
	KTEST_ASSERT(ic);
	KTEST_EXPECT(ic->nodes == reinterpret_cast<jffs2_node_ref *>(ic));
	static const u32 states[] = {REF_UNCHECKED, REF_OBSOLETE, REF_PRISTINE, REF_NORMAL};
	jffs2_node_ref *refs[70];
	KTEST_EXPECT_EQ(jffs2_node_refs_reserve(&m.c, &m.blocks[1], 70), 0);
	for (u32 i = 0; i < 70; i++) {
		jffs2_block *jeb = &m.blocks[1];
		refs[i] = jffs2_link_node_ref(&m.c, jeb,
					      jffs2_block_write_offset(&m.c, jeb) | states[i % 4],
					      20 + i % 4 * 4, i % 2 ? nullptr : ic);
	}
	for (u32 i = 0; i < 69; i++)
		KTEST_EXPECT_EQ(jffs2_node_ref_length(&m.c, nullptr, refs[i]), 20 + i % 4 * 4);
	KTEST_EXPECT_EQ(jffs2_node_ref_length(&m.c, &m.blocks[1], refs[69]), 24u);
	KTEST_EXPECT(m.blocks[1].first_node == refs[0] && m.blocks[1].last_node == refs[69]);
	// 18 unchecked nodes of 20, 17 each of 24 (obsolete), 28 (pristine) and 32 (normal).
	KTEST_EXPECT_EQ(m.blocks[1].unchecked_size, 18u * 20);
	KTEST_EXPECT_EQ(m.blocks[1].dirty_size, 18u * 24);
	KTEST_EXPECT_EQ(m.blocks[1].used_size, 17u * 28 + 17 * 32);
	KTEST_EXPECT(m.block_balanced(1) && m.mount_balanced());

	u32 chained = 0;
	jffs2_node_ref *at = ic->nodes;
	while (at != reinterpret_cast<jffs2_node_ref *>(ic) && chained < 100) {
		// Only the even-numbered refs, unchecked or pristine, have the owner.
		KTEST_EXPECT(ref_state(at) == REF_UNCHECKED || ref_state(at) == REF_PRISTINE);
		at = at->next_in_ino;
		chained++;
	}
	KTEST_EXPECT_EQ(chained, 35u);

	// Dirty space after an obsolete last node joins it; after a live one it is a new ref.
	KTEST_EXPECT_EQ(jffs2_node_refs_reserve(&m.c, &m.blocks[2], 3), 0);
	jffs2_dirty_space_add(&m.c, &m.blocks[2], 16);
	jffs2_dirty_space_add(&m.c, &m.blocks[2], 8);
	KTEST_EXPECT(m.blocks[2].first_node == m.blocks[2].last_node);
	KTEST_EXPECT_EQ(jffs2_node_ref_length(&m.c, nullptr, m.blocks[2].last_node), 24u);
	m.link(2, 12, REF_NORMAL);
	KTEST_EXPECT_EQ(jffs2_node_refs_reserve(&m.c, &m.blocks[2], 1), 0);
	jffs2_dirty_space_add(&m.c, &m.blocks[2], 4);
	KTEST_EXPECT(ref_obsolete(m.blocks[2].last_node));
	KTEST_EXPECT_EQ(ref_offset(m.blocks[2].last_node), m.blocks[2].offset + 36);
	KTEST_EXPECT(m.block_balanced(2) && m.mount_balanced());

	jffs2_node_refs_free_all(&m.c);
	KTEST_EXPECT(!m.blocks[1].first_node && !m.blocks[1].last_node);
	ic->nodes = reinterpret_cast<jffs2_node_ref *>(ic);
}

KTEST(jffs2_node, inode_cache_hash)
{
	model_fixture m;
	m.c.highest_ino = 20;
	static const u32 inos[] = {17, 1, 9, 33};
	for (u32 ino : inos)
		KTEST_EXPECT(jffs2_scan_make_ino_cache(&m.c, ino));
	KTEST_EXPECT_EQ(m.c.highest_ino, 33u);
	KTEST_EXPECT_EQ(jffs2_inode_cache_find(&m.c, 1)->pino_nlink, 1u);
	// Bucket 1 holds 1, 9, 17, 33 in ascending order.
	u32 last = 0;
	for (jffs2_inode_cache *ic = m.buckets[1]; ic; ic = ic->next) {
		KTEST_EXPECT(ic->ino > last);
		last = ic->ino;
	}
	jffs2_inode_cache *fresh = jffs2_alloc_inode_cache();
	memset(fresh, 0, sizeof *fresh);
	jffs2_inode_cache_add(&m.c, fresh);
	KTEST_EXPECT_EQ(fresh->ino, 34u);
	KTEST_EXPECT(jffs2_inode_cache_find(&m.c, 34) == fresh);
	KTEST_EXPECT(!jffs2_inode_cache_find(&m.c, 25));
	jffs2_inode_cache_remove(&m.c, jffs2_inode_cache_find(&m.c, 17));
	KTEST_EXPECT(!jffs2_inode_cache_find(&m.c, 17));
	KTEST_EXPECT(jffs2_inode_cache_find(&m.c, 33));
}

namespace {

struct frag_expect {
	u32 ofs;
	u32 size;
	int node;	// index of the data node, -1 for a hole
};

struct fragtree_fixture : model_fixture {
	jffs2_inode_state f = {};
	jffs2_full_dnode *nodes[8] = {};
	u32 count = 0;

	// A data node covering (ofs, size), its ref pristine as a fresh node's would be.
	jffs2_full_dnode *add(u32 ofs, u32 size)
	{
		jffs2_full_dnode *fn = jffs2_alloc_full_dnode();
		fn->raw = link(0, 0x100, REF_PRISTINE);
		fn->ofs = ofs;
		fn->size = size;
		fn->frags = 0;
		nodes[count++] = fn;
		return jffs2_fragtree_add_dnode(&c, &f, fn) ? nullptr : fn;
	}

	int index_of(const jffs2_full_dnode *fn) const
	{
		for (u32 i = 0; i < count; i++)
			if (nodes[i] == fn)
				return int(i);
		return -1;
	}

	~fragtree_fixture() { jffs2_fragtree_kill(&f.fragtree, nullptr); }
};

bool
tree_is(fragtree_fixture &t, const frag_expect *expect, u32 n)
{
	u32 i = 0;
	for (jffs2_node_frag *frag = frag_first(&t.f.fragtree); frag; frag = frag_next(frag), i++) {
		if (i >= n || frag->ofs != expect[i].ofs || frag->size != expect[i].size ||
		    t.index_of(frag->node) != expect[i].node)
			return false;
	}
	return i == n;
}

} // namespace

// The fragment tree keeps disjoint pieces: a node beyond the end leaves a hole, a node
// that covers a fragment exactly replaces it and obsoletes the old node, a node inside a
// fragment splits it in three, and nodes that share a page are marked normal.
KTEST(jffs2_node, fragtree_insert_overlap_and_holes)
{
	{
		fragtree_fixture t;
		jffs2_full_dnode *a = t.add(10000, 100);
		const frag_expect expect[] = {{0, 10000, -1}, {10000, 100, 0}};
		KTEST_EXPECT(tree_is(t, expect, 2));
		KTEST_EXPECT_EQ(ref_state(a->raw), REF_NORMAL);
		KTEST_EXPECT(jffs2_fragtree_lookup(&t.f.fragtree, 10099)->node == a);
		KTEST_EXPECT(jffs2_fragtree_lookup(&t.f.fragtree, 20000)->node == a);
	}
	{
		fragtree_fixture t;
		jffs2_full_dnode *a = t.add(0, 4096);
		jffs2_full_dnode *b = t.add(4096, 4096);
		KTEST_EXPECT_EQ(ref_state(a->raw), REF_PRISTINE);
		jffs2_node_ref *a_raw = a->raw;
		t.nodes[0] = nullptr;	// freed by the replacement
		t.add(0, 4096);
		const frag_expect expect[] = {{0, 4096, 2}, {4096, 4096, 1}};
		KTEST_EXPECT(tree_is(t, expect, 2));
		KTEST_EXPECT(ref_obsolete(a_raw));
		KTEST_EXPECT_EQ(ref_state(b->raw), REF_PRISTINE);
	}
	{
		fragtree_fixture t;
		jffs2_full_dnode *a = t.add(0, 8192);
		t.add(1000, 500);
		const frag_expect expect[] = {{0, 1000, 0}, {1000, 500, 1}, {1500, 6692, 0}};
		KTEST_EXPECT(tree_is(t, expect, 3));
		KTEST_EXPECT_EQ(a->frags, 2u);
		KTEST_EXPECT_EQ(ref_state(a->raw), REF_NORMAL);
		// A node over the tail of one fragment and the start of the next trims both.
		t.add(1200, 1000);
		const frag_expect after[] = {{0, 1000, 0}, {1000, 200, 1}, {1200, 1000, 2},
					     {2200, 5992, 0}};
		KTEST_EXPECT(tree_is(t, after, 4));
	}
}

KTEST(jffs2_node, fragtree_truncate)
{
	struct {
		u32 file;
		u32 to;
		u32 kept;
		u32 frags;
	} cases[] = {
		{100, 0, 0, 0},
		{100, 200, 100, 1},
		{10000, 4096, 4096, 1},
		{10000, 5000, 5000, 2},
	};
	for (auto &c : cases) {
		fragtree_fixture t;
		for (u32 ofs = 0; ofs < c.file; ofs += 4096)
			t.add(ofs, c.file - ofs < 4096 ? c.file - ofs : 4096);
		KTEST_EXPECT_EQ(jffs2_fragtree_truncate(&t.c, &t.f.fragtree, c.to), c.kept);
		u32 n = 0;
		for (jffs2_node_frag *frag = frag_first(&t.f.fragtree); frag; frag = frag_next(frag))
			n++;
		KTEST_EXPECT_EQ(n, c.frags);
		jffs2_node_frag *last = frag_last(&t.f.fragtree);
		if (last && c.to < c.file)
			KTEST_EXPECT_EQ(last->ofs + last->size, c.to);
	}
}

// For one name the highest version stays, whichever arrives first; the loser's node is
// obsolete.
KTEST(jffs2_node, dirent_list_keeps_the_newest)
{
	for (int newest_first = 0; newest_first < 2; newest_first++) {
		model_fixture m;
		jffs2_dirent_entry *list = nullptr;
		jffs2_node_ref *raws[2];
		for (u32 i = 0; i < 3; i++) {
			u32 version = i == 2 ? 1 : (i == 0) == newest_first ? 7 : 5;
			const char *name = i == 2 ? "other" : "name";
			jffs2_dirent_entry *fd = jffs2_alloc_dirent_entry(u32(strlen(name)) + 1);
			strcpy(fd->name, name);
			fd->raw = m.link(0, 48, REF_PRISTINE);
			if (i < 2)
				raws[version == 7] = fd->raw;
			fd->version = version;
			fd->ino = 10 + i;
			fd->nhash = full_name_hash(name, u32(strlen(name)));
			fd->type = JFFS2_DT_REG;
			jffs2_dirent_list_add(&m.c, fd, &list);
		}
		u32 n = 0;
		for (jffs2_dirent_entry *fd = list; fd; fd = fd->next, n++)
			if (!strcmp(fd->name, "name"))
				KTEST_EXPECT_EQ(fd->version, 7u);
		KTEST_EXPECT_EQ(n, 2u);
		KTEST_EXPECT(ref_obsolete(raws[0]) && !ref_obsolete(raws[1]));
		while (list) {
			jffs2_dirent_entry *next = list->next;
			jffs2_free_dirent_entry(list);
			list = next;
		}
	}
}

} // namespace kernel
