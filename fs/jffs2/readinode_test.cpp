// Inodes rebuilt from host-made images: every file reads back as its source, with and
// without summaries, and damaged data nodes drop out of the file instead of failing it.
#include <kernel/errno.h>
#include <kernel/inode.h>
#include <kernel/ktest.h>
#include <kernel/slab.h>
#include <lib/crc32.h>

#include "jffs2_test_fixture.h"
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

// Appends nodes to an erased flash, as a writer would have left them.
struct node_writer {
	u8 *flash;
	u32 ofs = 0;

	void
	inode_node(u32 ino, u32 version, u32 mode, u32 isize, u32 offset, const u8 *data, u32 len)
	{
		jffs2_raw_inode ri = {};
		jffs2_header_fill(&ri.header, JFFS2_NODETYPE_INODE, sizeof ri + len);
		ri.ino = ino;
		ri.version = version;
		ri.mode = mode;
		ri.isize = isize;
		ri.offset = offset;
		ri.csize = ri.dsize = len;
		ri.compr = JFFS2_COMPR_NONE;
		ri.data_crc = crc32_le(0, data, len);
		ri.node_crc = jffs2_node_crc(&ri, offsetof(jffs2_raw_inode, data_crc));
		memcpy(flash + ofs, &ri, sizeof ri);
		memcpy(flash + ofs + sizeof ri, data, len);
		ofs += jffs2_pad(sizeof ri + len);
	}

	void
	dirent_node(u32 ino, u32 version, u8 type, const char *name)
	{
		jffs2_raw_dirent rd = {};
		u32 n = u32(strlen(name));
		jffs2_header_fill(&rd.header, JFFS2_NODETYPE_DIRENT, sizeof rd + n);
		rd.pino = JFFS2_ROOT_INO;
		rd.version = version;
		rd.ino = ino;
		rd.nsize = u8(n);
		rd.type = type;
		rd.node_crc = jffs2_node_crc(&rd, offsetof(jffs2_raw_dirent, node_crc));
		rd.name_crc = crc32_le(0, name, n);
		memcpy(flash + ofs, &rd, sizeof rd);
		memcpy(flash + ofs + sizeof rd, name, n);
		ofs += jffs2_pad(sizeof rd + n);
	}
};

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
	node_writer w{m.flash.data};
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

} // namespace kernel
