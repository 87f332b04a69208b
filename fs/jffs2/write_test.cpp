// The node writers on an erased RAM flash: file data cut at pages and compressed, names
// created and deleted, failed flash writes accounted and retried, and everything written
// read back by the inode reader and by a fresh mount scan.
#include <kernel/errno.h>
#include <kernel/fs/inode.h>
#include <kernel/ktest.h>
#include <kernel/mm/slab/slab.h>
#include <lib/err.h>

#include "compr/compr.h"
#include "jffs2_test_fixture.h"
#include "nodelist/readinode.h"
#include "super.h"
#include "write.h"

namespace kernel {

namespace {

constexpr u32 BLOCKS = 8;

// A mounted, fully erased and cleanmarked flash, so that no reservation below erases.
bool
erased_mount(jffs2_test_mount &m)
{
	if (!m.init(BLOCKS) || m.mount())
		return false;
	return jffs2_erase_pending_run(&m.c, 0) == int(BLOCKS);
}

// An inode in core as the writers see it: the jffs2 state inside a VFS inode whose mode
// tells directories apart, not registered with the VFS. New, or read from flash (the root of
// an empty file system is there without nodes).
struct core_inode {
	jffs2_mount_state *c;
	jffs2_inode *node;
	jffs2_inode_state *f = nullptr;
	jffs2_raw_inode ri = {};

	core_inode(jffs2_mount_state *mount, u32 mode, u32 ino = 0)
		: c(mount), node(static_cast<jffs2_inode *>(kzalloc(sizeof *node, GFP_KERNEL)))
	{
		if (!node)
			return;
		node->vfs_inode.i_mode = u16(mode);
		mutex_init(&node->f.sem);
		int err;
		if (ino) {
			mutex_lock(&node->f.sem);
			err = jffs2_do_read_inode(c, &node->f, ino, &ri);
			mutex_unlock(&node->f.sem);
		} else {
			err = jffs2_new_ino_setup(c, &node->f, mode, &ri);
		}
		if (!err)
			f = &node->f;
	}
	~core_inode()
	{
		if (f)
			jffs2_inode_state_clear(c, f);
		kfree(node);
	}
	u32
	ino() const
	{
		return ri.ino;
	}
};

// An inode's attribute-only node, written before it is named.
int
metadata_write(jffs2_mount_state *c, core_inode &in)
{
	u32 len;
	int ret = jffs2_reserve_space(c, sizeof in.ri, &len, ALLOC_NORMAL,
				      JFFS2_SUMMARY_INODE_SIZE);
	if (ret)
		return ret;
	mutex_lock(&in.f->sem);
	in.ri.node_crc = jffs2_node_crc(&in.ri, offsetof(jffs2_raw_inode, data_crc));
	jffs2_full_dnode *fn = jffs2_write_dnode(c, in.f, &in.ri, nullptr, 0, ALLOC_NORMAL);
	if (!IS_ERR(fn))
		in.f->metadata = fn;
	mutex_unlock(&in.f->sem);
	jffs2_reservation_complete(c);
	return IS_ERR(fn) ? int(PTR_ERR(fn)) : 0;
}

const u8 *
name_of(const char *text)
{
	return reinterpret_cast<const u8 *>(text);
}

u32
name_len(const char *text)
{
	return u32(strlen(text));
}

void
incompressible_fill(u8 *out, u32 count)
{
	u32 state = 7;
	for (u32 i = 0; i < count; i++) {
		state = state * 1103515245u + 12345u;
		out[i] = u8(state >> 16);
	}
}

void
compressible_fill(u8 *out, u32 count)
{
	const char *text = "every change is a node appended to the log; ";
	u32 n = name_len(text);
	for (u32 i = 0; i < count; i++)
		out[i] = u8(text[i % n]);
}

struct node_shape {
	u32 ofs;
	u32 size;
	u32 state;
};

// The data nodes of an inode in file order.
u32
data_nodes(jffs2_inode_state *f, jffs2_full_dnode **out, u32 max)
{
	u32 n = 0;
	for (jffs2_node_frag *frag = frag_first(&f->fragtree); frag; frag = frag_next(frag))
		if (frag->node && (!n || out[n - 1] != frag->node) && n < max)
			out[n++] = frag->node;
	return n;
}

// The node's record on flash decompresses to what was written at its offset.
bool
node_decompresses_to(jffs2_test_mount &m, jffs2_inode_state *f, jffs2_full_dnode *fn,
		     const u8 *want, u8 compr)
{
	auto ri = reinterpret_cast<const jffs2_raw_inode *>(m.flash.data + ref_offset(fn->raw));
	if (ri->compr != compr || ri->usercompr != 0 || ri->dsize != fn->size)
		return false;
	u8 *out = static_cast<u8 *>(kmalloc(fn->size, GFP_KERNEL));
	bool same = out &&
		    !jffs2_decompress(&m.c, f, u16(ri->usercompr << 8 | ri->compr),
				      reinterpret_cast<const u8 *>(ri + 1), out, ri->csize,
				      ri->dsize) &&
		    !memcmp(out, want + fn->ofs, fn->size);
	kfree(out);
	return same;
}

// The whole file reads back as want at offset off, zeros before it.
bool
file_reads_back(jffs2_mount_state *c, u32 ino, const u8 *want, u32 off, u32 len)
{
	jffs2_test_inode in(c, ino);
	if (in.err || in.ri.isize != off + len)
		return false;
	u8 *buf = static_cast<u8 *>(kmalloc(off + len, GFP_KERNEL));
	if (!buf)
		return false;
	bool same = !jffs2_inode_range_read(c, &in.f, buf, 0, off + len) &&
		    !memcmp(buf + off, want + off, len);
	for (u32 i = 0; i < off; i++)
		same = same && !buf[i];
	kfree(buf);
	return same;
}

} // namespace

// Data is cut at page boundaries of the file; whole pages and the page-aligned tail are
// pristine; lzma data carries user-compression byte 0 and decompresses as written; after a
// fresh scan the names and the data read back the same.
KTEST(jffs2_write, data_nodes_follow_pages_and_read_back)
{
	const struct {
		u32 offset;
		u32 len;
		bool compressible;
		u8 compr;
		u32 nodes;
		node_shape shape[3];
	} cases[] = {
		{0, 10000, false, JFFS2_COMPR_NONE, 3,
		 {{0, 4096, REF_PRISTINE}, {4096, 4096, REF_PRISTINE}, {8192, 1808, REF_PRISTINE}}},
		{4090, 100, false, JFFS2_COMPR_NONE, 2,
		 {{4090, 6, REF_NORMAL}, {4096, 94, REF_PRISTINE}}},
		{0, 4096, true, JFFS2_COMPR_LZMA, 1, {{0, 4096, REF_PRISTINE}}},
	};
	u8 *data = static_cast<u8 *>(kmalloc(10000 + 4096, GFP_KERNEL));
	KTEST_ASSERT(data);
	for (const auto &t : cases) {
		jffs2_test_mount m;
		KTEST_EXPECT(erased_mount(m));
		jffs2_mount_state *c = &m.c;
		memset(data, 0, t.offset);
		(t.compressible ? compressible_fill : incompressible_fill)(data + t.offset, t.len);
		u32 file_ino;
		{
			core_inode root(c, S_IFDIR | 0755, JFFS2_ROOT_INO);
			core_inode file(c, S_IFREG | 0644);
			KTEST_EXPECT(root.f && file.f);
			if (!root.f || !file.f)
				break;
			file_ino = file.ino();
			KTEST_EXPECT_EQ(jffs2_create_entry(c, root.f, file.f, &file.ri,
							   name_of("data"), 4),
					0);
			KTEST_EXPECT(file.f->metadata);
			u32 written = 12345;
			KTEST_EXPECT_EQ(jffs2_write_inode_range(c, file.f, &file.ri, data + t.offset,
								t.offset, t.len, &written),
					0);
			KTEST_EXPECT_EQ(written, t.len);
			// The first data node superseded the attribute-only one.
			KTEST_EXPECT(!file.f->metadata);
			KTEST_EXPECT_EQ(file.ri.isize, t.offset + t.len);

			jffs2_full_dnode *nodes[4];
			u32 n = data_nodes(file.f, nodes, 4);
			KTEST_EXPECT_EQ(n, t.nodes);
			for (u32 i = 0; i < n && i < t.nodes; i++) {
				KTEST_EXPECT_EQ(nodes[i]->ofs, t.shape[i].ofs);
				KTEST_EXPECT_EQ(nodes[i]->size, t.shape[i].size);
				KTEST_EXPECT_EQ(ref_state(nodes[i]->raw), t.shape[i].state);
				KTEST_EXPECT(node_decompresses_to(m, file.f, nodes[i], data, t.compr));
			}
			__jffs2_dbg_acct_sanity_check(c, nullptr);
		}
		KTEST_EXPECT_EQ(m.mount(), 0);
		jffs2_test_inode root(c, JFFS2_ROOT_INO);
		KTEST_EXPECT_EQ(root.err, 0);
		KTEST_EXPECT_EQ(root.child("data"), file_ino);
		KTEST_EXPECT(file_reads_back(c, file_ino, data, t.offset, t.len));
	}
	kfree(data);
}

namespace {

// The flash's program operation failing on demand: the first keep bytes still reach the
// cells, as when power or the part gives out mid-program.
struct program_fault {
	int failures;
	u32 keep;
	// An inode another writer uses a version of while the failed one waits for its retry.
	jffs2_inode_state *racer;
	// Programs that still succeed before the failures begin.
	int skip;
	// A mount whose next ordinary reservation is refused, as on a full flash.
	jffs2_mount_state *starve;
};
program_fault fault;

int
failing_program(mtd_device *mtd, s64 to, size_t len, size_t *retlen, const u8 *buf)
{
	if (fault.skip) {
		fault.skip--;
		return ram_flash::write(mtd, to, len, retlen, buf);
	}
	if (!fault.failures)
		return ram_flash::write(mtd, to, len, retlen, buf);
	fault.failures--;
	size_t kept = len < fault.keep ? len : fault.keep;
	(void)ram_flash::write(mtd, to, kept, retlen, buf);
	if (fault.racer)
		fault.racer->highest_version++;
	if (fault.starve)
		fault.starve->resv_blocks_write = 255;
	return -EIO;
}

} // namespace

// A failed write leaves what reached the flash as an obsolete node of the padded length and
// is written once more behind it (with a newer version when one was taken meanwhile); a
// write that programmed nothing leaves the space free; a second failure, or a failure
// without retry, is the writer's error. Unchecked: the table chooses how alloc_sem is taken.
KTEST(jffs2_write, failed_flash_write_is_accounted_and_retried) NO_THREAD_SAFETY_ANALYSIS
{
	const struct {
		u32 keep;
		int failures;
		int mode;
		bool racer;
		bool starve;
		int error;
		u32 obsolete;
		u32 version;
		u32 highest;
		const char *message;
	} cases[] = {
		{20, 1, ALLOC_NORMAL, true, false, 0, 1, 3, 3, "jffs2: Write of 68 bytes at 0x"},
		{20, 1, ALLOC_NORMAL, false, false, 0, 1, 1, 1, "failed. returned -5, retlen 20"},
		{0, 1, ALLOC_NORMAL, false, false, 0, 0, 1, 1,
		 "because the flash driver returned retlen zero"},
		{20, 2, ALLOC_NORMAL, false, false, -EIO, 2, 1, 1, nullptr},
		{20, 1, ALLOC_NORETRY, false, false, -EIO, 1, 1, 1, nullptr},
		// No space for the retry: the caller's completion still finds alloc_sem held.
		{20, 1, ALLOC_NORMAL, false, true, -ENOSPC, 1, 1, 1, nullptr},
		// The collector keeps the version it gave the node, and its alloc_sem throughout.
		{20, 1, ALLOC_GC, true, false, 0, 1, 1, 2, nullptr},
	};
	for (const auto &t : cases) {
		jffs2_test_mount m;
		KTEST_EXPECT(erased_mount(m));
		jffs2_mount_state *c = &m.c;
		m.flash.mtd.ops.write = failing_program;
		u32 ino;
		{
			core_inode root(c, S_IFDIR | 0755, JFFS2_ROOT_INO);
			core_inode file(c, S_IFREG | 0600);
			KTEST_EXPECT(root.f && file.f);
			if (!root.f || !file.f)
				break;
			ino = file.ino();
			// Named first: the next scan drops inodes that no entry names.
			KTEST_EXPECT_EQ(jffs2_link_entry(c, root.f, ino, JFFS2_DT_REG, name_of("f"), 1,
							 1),
					0);
			u32 len;
			if (t.mode == ALLOC_GC) {
				mutex_lock(&c->alloc_sem);
				KTEST_EXPECT_EQ(jffs2_reserve_space_gc(c, sizeof file.ri, &len,
								       JFFS2_SUMMARY_INODE_SIZE),
						0);
			} else {
				KTEST_EXPECT_EQ(jffs2_reserve_space(c, sizeof file.ri, &len,
								    ALLOC_NORMAL,
								    JFFS2_SUMMARY_INODE_SIZE),
						0);
			}
			u32 pos = jffs2_block_write_offset(c, c->nextblock);
			u32 spent = c->dirty_size + c->wasted_size;
			mutex_lock(&file.f->sem);
			file.ri.node_crc = jffs2_node_crc(&file.ri, offsetof(jffs2_raw_inode, data_crc));
			u8 write_reserve = c->resv_blocks_write;
			fault = {t.failures, t.keep, t.racer ? file.f : nullptr, 0,
				 t.starve ? c : nullptr};
			u32 mark = ktest_log_mark();
			jffs2_full_dnode *fn = jffs2_write_dnode(c, file.f, &file.ri, nullptr, 0, t.mode);
			fault = {};
			mutex_unlock(&file.f->sem);
			jffs2_reservation_complete(c);
			c->resv_blocks_write = write_reserve;
			KTEST_EXPECT_EQ(c->alloc_sem.count, 1);

			KTEST_EXPECT_EQ(IS_ERR(fn) ? PTR_ERR(fn) : 0, long(t.error));
			if (t.message)
				KTEST_EXPECT(ktest_logged_since(mark, t.message));
			KTEST_EXPECT_EQ(c->dirty_size + c->wasted_size - spent, t.obsolete * 68);
			jffs2_node_ref *ref = jffs2_block_of(c, pos)->first_node;
			while (ref && ref_offset(ref) < pos)
				ref = ref_next(ref);
			for (u32 i = 0; i < t.obsolete; i++, ref = ref ? ref_next(ref) : nullptr) {
				KTEST_EXPECT(ref && ref_offset(ref) == pos + 68 * i && ref_obsolete(ref));
				KTEST_EXPECT(ref && jffs2_node_ref_length(c, nullptr, ref) == 68);
			}
			if (!IS_ERR(fn)) {
				KTEST_EXPECT_EQ(fn->raw, ref);
				KTEST_EXPECT_EQ(ref_offset(fn->raw), pos + 68 * t.obsolete);
				KTEST_EXPECT_EQ(file.ri.version, t.version);
				KTEST_EXPECT_EQ(file.f->highest_version, t.highest);
				file.f->metadata = fn;
			}
			__jffs2_dbg_acct_sanity_check(c, nullptr);
		}
		if (t.error)
			continue;
		// The scan passes over the torn node and finds the rewritten one.
		KTEST_EXPECT_EQ(m.mount(), 0);
		jffs2_test_inode in(c, ino);
		KTEST_EXPECT_EQ(in.err, 0);
		KTEST_EXPECT_EQ(in.ri.version, t.version);
		KTEST_EXPECT_EQ(in.ri.mode, u32(S_IFREG | 0600));
	}
}

// A data piece whose write fails is written again from a fresh reservation; failing twice
// ends the write with the error and the bytes of the pieces before it.
KTEST(jffs2_write, failed_data_piece_is_retried_once)
{
	const struct {
		int failures;
		int error;
		u32 written;
	} cases[] = {
		{1, 0, 5000},
		{2, -EIO, 4096},
	};
	constexpr u32 size = 5000;
	u8 *data = static_cast<u8 *>(kmalloc(size, GFP_KERNEL));
	KTEST_ASSERT(data);
	incompressible_fill(data, size);
	for (const auto &t : cases) {
		jffs2_test_mount m;
		KTEST_EXPECT(erased_mount(m));
		jffs2_mount_state *c = &m.c;
		m.flash.mtd.ops.write = failing_program;
		u32 ino;
		{
			core_inode root(c, S_IFDIR | 0755, JFFS2_ROOT_INO);
			core_inode file(c, S_IFREG | 0644);
			KTEST_EXPECT(root.f && file.f);
			if (!root.f || !file.f)
				break;
			ino = file.ino();
			KTEST_EXPECT_EQ(jffs2_create_entry(c, root.f, file.f, &file.ri, name_of("f"), 1),
					0);
			// The first piece's record and data reach the flash, the second's record not.
			fault = {t.failures, 20, nullptr, 2, nullptr};
			u32 written = 0;
			KTEST_EXPECT_EQ(jffs2_write_inode_range(c, file.f, &file.ri, data, 0, size,
								&written),
					t.error);
			fault = {};
			KTEST_EXPECT_EQ(written, t.written);
			__jffs2_dbg_acct_sanity_check(c, nullptr);
		}
		KTEST_EXPECT_EQ(m.mount(), 0);
		KTEST_EXPECT(file_reads_back(c, ino, data, 0, t.written));
	}
	kfree(data);
}

// Names made and removed: a link count falls with each deletion, a directory losing its
// last name drops its deletion entries and gets link count 0, and a fresh scan finds the
// names that remain and none of those deleted.
KTEST(jffs2_write, deleting_names_drops_links_and_entries)
{
	jffs2_test_mount m;
	KTEST_EXPECT(erased_mount(m));
	jffs2_mount_state *c = &m.c;
	u32 dir_ino, file_ino;
	{
		core_inode root(c, S_IFDIR | 0755, JFFS2_ROOT_INO);
		core_inode dir(c, S_IFDIR | 0755);
		core_inode file(c, S_IFREG | 0644);
		KTEST_ASSERT(root.f && dir.f && file.f);
		dir_ino = dir.ino();
		file_ino = file.ino();
		KTEST_EXPECT_EQ(metadata_write(c, dir), 0);
		dir.f->inocache->pino_nlink = root.ino();
		KTEST_EXPECT_EQ(jffs2_link_entry(c, root.f, dir_ino, JFFS2_DT_DIR, name_of("d"), 1, 5),
				0);
		KTEST_EXPECT_EQ(jffs2_create_entry(c, dir.f, file.f, &file.ri, name_of("x"), 1), 0);
		KTEST_EXPECT_EQ(jffs2_link_entry(c, root.f, file_ino, JFFS2_DT_REG, name_of("y"), 1,
						 6),
				0);
		file.f->inocache->pino_nlink = 2;

		KTEST_EXPECT_EQ(jffs2_unlink_entry(c, dir.f, name_of("x"), 1, file.f, 7), 0);
		KTEST_EXPECT_EQ(file.f->inocache->pino_nlink, 1u);
		jffs2_dirent_entry *deletion = dir.f->dents;
		KTEST_EXPECT(deletion && !deletion->ino && !strcmp(deletion->name, "x") &&
			     !deletion->next);
		jffs2_node_ref *deletion_node = deletion ? deletion->raw : nullptr;

		KTEST_EXPECT_EQ(jffs2_unlink_entry(c, root.f, name_of("d"), 1, dir.f, 8), 0);
		KTEST_EXPECT_EQ(dir.f->inocache->pino_nlink, 0u);
		KTEST_EXPECT(!dir.f->dents);
		KTEST_EXPECT(deletion_node && ref_obsolete(deletion_node));
		// The root's entry for "d" is now its deletion.
		u32 live = 0;
		for (jffs2_dirent_entry *fd = root.f->dents; fd; fd = fd->next)
			live += fd->ino != 0;
		KTEST_EXPECT_EQ(live, 1u);
		__jffs2_dbg_acct_sanity_check(c, nullptr);
	}
	KTEST_EXPECT_EQ(m.mount(), 0);
	jffs2_test_inode root(c, JFFS2_ROOT_INO);
	KTEST_EXPECT_EQ(root.err, 0);
	KTEST_EXPECT_EQ(root.child("d"), 0u);
	KTEST_EXPECT_EQ(root.child("y"), file_ino);
	jffs2_test_inode file(c, file_ino);
	KTEST_EXPECT_EQ(file.err, 0);
	KTEST_EXPECT_EQ(file.f.inocache ? file.f.inocache->pino_nlink : 99, 1u);
	KTEST_EXPECT(!jffs2_inode_cache_find(c, dir_ino) ||
		     !jffs2_inode_cache_find(c, dir_ino)->pino_nlink);
}

// A name with a zero byte inside its length would read back shorter than written: refused
// before anything reaches the flash (a suite of its own, as the refusal warns).
KTEST(jffs2_write_warn, name_with_zero_byte_is_refused)
{
	if (!ktest_named_alone("jffs2_write_warn"))
		return;
	jffs2_test_mount m;
	KTEST_EXPECT(erased_mount(m));
	jffs2_mount_state *c = &m.c;
	core_inode root(c, S_IFDIR | 0755, JFFS2_ROOT_INO);
	KTEST_ASSERT(root.f);
	u32 free_before = c->free_size;
	u32 mark = ktest_log_mark();
	KTEST_EXPECT_EQ(jffs2_link_entry(c, root.f, 5, JFFS2_DT_REG, name_of("ab\0c"), 4, 1),
			-EIO);
	KTEST_EXPECT(ktest_logged_since(mark, "jffs2: Error in jffs2_write_dirent() -- name "
					      "contains zero bytes!"));
	KTEST_EXPECT(ktest_logged_since(mark, "jffs2: Directory inode #1, name at *0x"));
	KTEST_EXPECT(ktest_logged_since(mark, "\"ab\"->ino #5, name_crc 0x"));
	KTEST_EXPECT_EQ(c->free_size, free_before);
	KTEST_EXPECT(!root.f->dents);
}

} // namespace kernel
