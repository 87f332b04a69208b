// Inodes rebuilt from host-made images: every file reads back as its source, with and
// without summaries, and damaged data nodes drop out of the file instead of failing it.
#include <kernel/errno.h>
#include <kernel/fs/inode.h>
#include <kernel/ktest.h>
#include <kernel/mm/slab/slab.h>
#include <lib/digest/crc32.h>
#include <lib/text/vsprintf.h>

#include "../jffs2_test_fixture.h"
#include "readinode.h"

namespace kernel {

namespace {

// The fixture's "fill": the same generator the image tool uses.
void
fill_bytes(u8 *out, u32 count, u32 state)
{
	for (u32 i = 0; i < count; i++) {
		state = (state * 1103515245u + 12345u) & 0x7fffffff;
		out[i] = u8(state >> 16);
	}
}

// Reads the whole file and compares it with want, and checks the bytes past its end are 0.
bool
file_reads_as(jffs2_mount_state *c, u32 ino, const u8 *want, u32 size)
{
	jffs2_test_inode in(c, ino);
	if (in.err || (in.ri.mode & S_IFMT) != S_IFREG || in.ri.isize != size)
		return false;
	u8 *buf = static_cast<u8 *>(kmalloc(size + 100, GFP_KERNEL));
	if (!buf)
		return false;
	memset(buf, 0x5a, size + 100);
	bool same = !jffs2_inode_range_read(c, &in.f, buf, 0, size + 100) &&
		    !memcmp(buf, want, size);
	for (u32 i = size; i < size + 100; i++)
		same = same && !buf[i];
	kfree(buf);
	return same;
}

} // namespace

// Inconsistent inodes fail with their message and can be read again; sizes that disagree
// with the fragments follow the newest node, or the data where there is less of it.
KTEST(jffs2_readinode, inconsistent_inodes)
{
	jffs2_test_mount m;
	if (!m.init(8))
		return;
	static u8 data[255];
	memset(data, 'a', sizeof data);
	jffs2_node_writer w{m.flash.data};
	w.dirent_node(2, 1, JFFS2_DT_CHR, "chr");
	w.inode_node(2, 1, S_IFCHR | 0600, 4, 0, data, 2);
	w.inode_node(2, 2, S_IFCHR | 0600, 4, 2, data, 2);
	w.dirent_node(3, 2, JFFS2_DT_LNK, "long");
	w.inode_node(3, 1, S_IFLNK | 0777, 255, 0, data, 255);
	w.dirent_node(4, 3, JFFS2_DT_REG, "cut");
	w.inode_node(4, 1, S_IFREG | 0644, 200, 0, data, 200);
	w.inode_node(4, 2, S_IFREG | 0644, 100, 0, nullptr, 0);
	w.dirent_node(5, 4, JFFS2_DT_REG, "short");
	w.inode_node(5, 1, S_IFREG | 0644, 200, 0, data, 100);
	KTEST_EXPECT_EQ(m.mount(), 0);
	const struct {
		u32 ino;
		int err;
		u32 size;
		const char *message;
	} cases[] = {
		{2, -EIO, 0, "Argh. Special inode #2 with mode 0x2180 had more than one node"},
		{3, -ENAMETOOLONG, 0, nullptr},
		{4, 0, 100, nullptr},
		{5, 0, 100, "Truncating ino #5 to 200 bytes failed because it only had 100 bytes"},
	};
	for (const auto &t : cases) {
		for (int again = 0; again < 2; again++) {
			u32 mark = ktest_log_mark();
			jffs2_test_inode in(&m.c, t.ino);
			KTEST_EXPECT_EQ(in.err, t.err);
			if (!t.err)
				KTEST_EXPECT_EQ(in.ri.isize, t.size);
			if (t.message)
				KTEST_EXPECT(ktest_logged_since(mark, t.message));
			KTEST_EXPECT(!in.f.fragtree.node || !t.err);
			KTEST_EXPECT(!mutex_is_locked(&in.f.sem));
		}
	}
}

KTEST(jffs2_readinode, host_images_read_back_as_their_tree)
{
	u8 *fill = static_cast<u8 *>(kmalloc(80000, GFP_KERNEL));
	if (!fill)
		return;
	fill_bytes(fill, 80000, 777);
	const host_image *images[] = {&host_plain, &host_summary};
	for (const host_image *image : images) {
		jffs2_test_mount m;
		if (!m.init(8))
			break;
		m.load(*image);
		KTEST_EXPECT_EQ(m.mount(), 0);
		jffs2_test_inode root(&m.c, JFFS2_ROOT_INO);
		KTEST_EXPECT_EQ(root.err, 0);
		KTEST_EXPECT_EQ(root.ri.mode & S_IFMT, u32(S_IFDIR));
		KTEST_EXPECT_EQ(root.f.inocache->state, INO_STATE_PRESENT);
		KTEST_EXPECT(file_reads_as(&m.c, root.child("text"), host_text.start,
					   host_text.size()));
		KTEST_EXPECT(file_reads_as(&m.c, root.child("random"), host_random.start,
					   host_random.size()));

		jffs2_test_inode link(&m.c, root.child("link"));
		KTEST_EXPECT_EQ(link.err, 0);
		KTEST_EXPECT_EQ(link.ri.mode & S_IFMT, u32(S_IFLNK));
		KTEST_EXPECT_STREQ(link.f.target, "text");
		KTEST_EXPECT(link.f.metadata && !link.f.fragtree.node);

		jffs2_test_inode sub(&m.c, root.child("sub"));
		KTEST_EXPECT_EQ(sub.ri.mode & S_IFMT, u32(S_IFDIR));
		KTEST_EXPECT(file_reads_as(&m.c, sub.child("empty"), nullptr, 0));
		KTEST_EXPECT(file_reads_as(&m.c, sub.child("fill"), fill, 80000));

		// Cleared inodes can be read again; missing ones are not found.
		u32 text = root.child("text");
		KTEST_EXPECT_EQ(jffs2_inode_cache_find(&m.c, text)->state, INO_STATE_CHECKEDABSENT);
		KTEST_EXPECT(file_reads_as(&m.c, text, host_text.start, host_text.size()));
		jffs2_test_inode none(&m.c, 999);
		KTEST_EXPECT_EQ(none.err, -ENOENT);
	}
	kfree(fill);
}

// A data node whose bytes no longer match its CRC leaves a hole and becomes obsolete; its
// neighbours still read.
KTEST(jffs2_readinode, damaged_data_node_reads_as_hole)
{
	jffs2_test_mount m;
	if (!m.init(8))
		return;
	m.load(host_plain);
	u32 ino = host_image_dirent(host_plain, "text")->ino;
	u32 damaged = 0;
	host_image_walk(host_plain, [&](u32 offset, const jffs2_node_header &header) {
		auto ri = reinterpret_cast<const jffs2_raw_inode *>(host_plain.start + offset);
		if (header.nodetype == JFFS2_NODETYPE_INODE && ri->ino == ino &&
		    ri->offset == 4096 && ri->dsize)
			damaged = offset;
	});
	KTEST_EXPECT(damaged);
	m.flash.data[damaged + sizeof(jffs2_raw_inode) + 3] ^= 0xff;
	KTEST_EXPECT_EQ(m.mount(), 0);

	u8 *want = static_cast<u8 *>(kmalloc(host_text.size(), GFP_KERNEL));
	if (!want)
		return;
	memcpy(want, host_text.start, host_text.size());
	memset(want + 4096, 0, 4096);
	u32 dirty = m.c.dirty_size;
	KTEST_EXPECT(file_reads_as(&m.c, ino, want, host_text.size()));
	KTEST_EXPECT(m.c.dirty_size > dirty);
	KTEST_EXPECT_EQ(m.c.unchecked_size + m.c.used_size + m.c.dirty_size + m.c.free_size +
				m.c.wasted_size + m.c.erasing_size + m.c.bad_size,
			m.c.flash_size);
	kfree(want);
}

namespace {

// One data node of ino 2, in flash order; damaged ones have a data byte flipped after their
// CRC was taken.
struct overlap_node {
	u32 version;
	u32 offset;
	u32 len;
	char fill;
	bool damaged;
};

// Expands runs like "a50.20": a letter (or '.' for zero bytes) and its count.
u32
expand_runs(const char *runs, u8 *out)
{
	u32 n = 0;
	while (*runs) {
		u8 byte = *runs == '.' ? 0 : u8(*runs);
		u32 count = 0;
		for (runs++; *runs >= '0' && *runs <= '9'; runs++)
			count = count * 10 + u32(*runs - '0');
		memset(out + n, byte, count);
		n += count;
	}
	return n;
}

jffs2_node_ref *
block_ref_at(jffs2_block *jeb, u32 offset)
{
	for (jffs2_node_ref *ref = jeb->first_node; ref; ref = ref_next(ref))
		if (ref_offset(ref) == offset)
			return ref;
	return nullptr;
}

} // namespace

// Overlapping data nodes settle by version. A node wholly hidden by a newer good one is
// obsoleted without its data being read (a damaged one logs nothing), whichever of the two
// is met first on the chain; partly hidden nodes are read and keep their visible bytes; a
// damaged newer node lets the older data show through. The chain is met newest in flash
// first, so of the collector's two copies the later one is in the tree first and wins.
KTEST(jffs2_readinode, overlapping_nodes_settle_by_version)
{
	const struct {
		const char *name;
		overlap_node nodes[4];
		const char *want;
		// By node index: obsolete after the read (the others were checked); damaged and
		// read (its notice logged).
		u8 obsolete;
		u8 read_damaged;
	} cases[] = {
		{"older damaged, covered", {{1, 0, 100, 'a', true}, {2, 0, 100, 'b', false}},
		 "b100", 0b01, 0},
		{"covered, older met second", {{2, 0, 100, 'b', false}, {1, 0, 100, 'a', true}},
		 "b100", 0b10, 0},
		{"two covered by one", {{1, 0, 50, 'a', true}, {2, 50, 50, 'b', true},
					{3, 0, 100, 'c', false}},
		 "c100", 0b011, 0},
		{"partial overlaps", {{1, 0, 100, 'a', false}, {2, 80, 100, 'b', false},
				      {3, 160, 40, 'c', false}},
		 "a80b80c40", 0, 0},
		{"newer inside, separate group", {{1, 0, 200, 'a', false}, {2, 50, 50, 'b', false},
						  {3, 300, 50, 'c', false}},
		 "a50b50a100.100c50", 0, 0},
		{"damaged newest", {{1, 0, 100, 'a', false}, {2, 0, 100, 'b', true}}, "a100", 0b10,
		 0b10},
		{"damaged newest, met second", {{2, 0, 100, 'b', true}, {1, 0, 100, 'a', false}},
		 "a100", 0b01, 0b01},
		{"collector's copy", {{1, 0, 100, 'a', true}, {1, 0, 100, 'a', false}}, "a100",
		 0b01, 0},
	};
	static u8 data[400];
	static u8 want[400];
	for (const auto &t : cases) {
		jffs2_test_mount m;
		if (!m.init(2))
			return;
		u32 size = expand_runs(t.want, want);
		jffs2_node_writer w{m.flash.data};
		w.dirent_node(2, 1, JFFS2_DT_REG, "f");
		u32 at[4] = {};
		u32 count = 0;
		for (const overlap_node &n : t.nodes) {
			if (!n.len)
				break;
			memset(data, n.fill, n.len);
			at[count] = w.inode_node(2, n.version, S_IFREG | 0644, size, n.offset, data,
						 n.len);
			if (n.damaged)
				m.flash.data[at[count] + sizeof(jffs2_raw_inode) + 7] ^= 0xff;
			count++;
		}
		KTEST_EXPECT_EQ(m.mount(), 0);
		u32 mark = ktest_log_mark();
		if (!file_reads_as(&m.c, 2, want, size))
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: wrong contents", t.name);
		for (u32 i = 0; i < count; i++) {
			jffs2_node_ref *ref = block_ref_at(m.block(0), at[i]);
			bool obsolete = t.obsolete >> i & 1;
			bool read = t.read_damaged >> i & 1;
			char notice[64];
			snprintf(notice, sizeof notice, "wrong data CRC in data node at 0x%08x",
				 at[i]);
			bool state_ok = ref && ref_obsolete(ref) == obsolete &&
					(obsolete || ref_state(ref) != REF_UNCHECKED);
			bool read_ok = !t.nodes[i].damaged ||
				       ktest_logged_since(mark, notice) == read;
			if (!state_ok || !read_ok)
				ktest_fail(ktest_self, __FILE__, __LINE__, "%s: node %u %s", t.name,
					   i, state_ok ? "read" : "state");
		}
		KTEST_EXPECT_EQ(m.c.unchecked_size, 0u);
		KTEST_EXPECT_EQ(m.c.unchecked_size + m.c.used_size + m.c.dirty_size +
					m.c.free_size + m.c.wasted_size + m.c.erasing_size +
					m.c.bad_size,
				m.c.flash_size);
	}
}

// The collector's check of a directory without an inode node of its own (as the root always
// is) must leave the cache in the collector's hands: announced present, it would turn away
// a reader waiting for the check to end.
KTEST(jffs2_readinode, checking_a_directory_without_its_node_keeps_it_checking)
{
	jffs2_test_mount m;
	if (!m.init(2))
		return;
	jffs2_node_writer w{m.flash.data};
	w.dirent_node(2, 1, JFFS2_DT_REG, "f");
	w.inode_node(2, 1, S_IFREG | 0644, 0, 0, nullptr, 0);
	KTEST_EXPECT_EQ(m.mount(), 0);
	jffs2_inode_cache *ic = jffs2_inode_cache_find(&m.c, JFFS2_ROOT_INO);
	KTEST_ASSERT(ic);
	ic->state = INO_STATE_CHECKING;
	KTEST_EXPECT_EQ(jffs2_inode_crc_check(&m.c, ic), 0);
	KTEST_EXPECT_EQ(ic->state, INO_STATE_CHECKING);
}

} // namespace kernel
