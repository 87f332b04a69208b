// A jffs2 mount state over a RAM flash of 64 KiB erase blocks, for the in-kernel tests of
// the scan, the space accounting and the erase path.
#pragma once

#include <kernel/errno.h>
#include <kernel/locking/mutex.h>
#include <kernel/sched/wait.h>
#include <ktest/mtd_ram_fixture.h>
#include <lib/string.h>

#include "host_image_fixture.h"
#include "jffs2_internal.h"
#include "nodelist/readinode.h"
#include "scan/summary.h"

namespace kernel {

constexpr u32 JFFS2_TEST_SECTOR = HOST_IMAGE_BLOCK;
constexpr u32 JFFS2_TEST_HASH = 32;

// A fresh mount state on mtd, as fill_super leaves it before the scan: sizes, locks and an
// empty inode-cache hash of the caller's.
inline void
jffs2_test_state_init(jffs2_mount_state *c, mtd_device *mtd, u32 sector,
		      jffs2_inode_cache **hash, u32 buckets)
{
	*c = {};
	memset(hash, 0, buckets * sizeof *hash);
	c->mtd = mtd;
	c->flash_size = u32(mtd->size);
	c->sector_size = sector;
	mutex_init(&c->alloc_sem);
	mutex_init(&c->erase_free_sem);
	mutex_init(&c->wbuf_sem);
	init_rwsem(&c->xattr_sem);
	init_waitqueue_head(&c->erase_wait);
	init_waitqueue_head(&c->inocache_wq);
	c->inocache_hashsize = buckets;
	c->inocache_list = hash;
}

struct jffs2_test_mount {
	ram_flash flash;
	jffs2_mount_state c = {};
	jffs2_inode_cache *hash[JFFS2_TEST_HASH] = {};
	bool mounted = false;

	jffs2_test_mount() = default;
	jffs2_test_mount(const jffs2_test_mount &) = delete;
	jffs2_test_mount &operator=(const jffs2_test_mount &) = delete;
	~jffs2_test_mount() { unmount(); }

	// An erased flash of the given number of erase blocks; false without memory.
	bool
	init(u32 blocks)
	{
		if (!flash.init("jffs2-test", blocks * JFFS2_TEST_SECTOR, JFFS2_TEST_SECTOR))
			return false;
		memset(flash.data, 0xff, blocks * JFFS2_TEST_SECTOR);
		return true;
	}

	void
	load(const host_image &image)
	{
		memcpy(flash.data, image.start, image.size());
	}

	int
	mount()
	{
		unmount();
		jffs2_test_state_init(&c, &flash.mtd, JFFS2_TEST_SECTOR, hash, JFFS2_TEST_HASH);
		c.cleanmarker_size = JFFS2_NOR_CLEANMARKER_SIZE;
		int ret = jffs2_mount_scan_build(&c);
		mounted = !ret;
		return ret;
	}

	void
	unmount()
	{
		if (mounted)
			jffs2_mount_state_release(&c);
		mounted = false;
	}

	jffs2_block *
	block(u32 i)
	{
		return &c.blocks[i];
	}
};

// What a scan must find in an image, from a walk over its valid nodes.
struct jffs2_image_census {
	u32 blocks;
	u32 unchecked;	// inode nodes
	u32 used;	// directory entries and cleanmarkers
	u32 inodes;
	u32 highest_ino;
	u32 ino[32];
	u32 nodes[32];	// inode nodes of the inode and entries in it
};

void jffs2_image_census_take(const host_image &image, jffs2_image_census *census);

// Writes through the reservation and write path, with or without summary records: an
// entry "file<letter>" in the root for ino, and the n-th 1 KiB data node of the files
// 2 to 1 + JFFS2_TEST_FILES, taken in turn. 0, or the error of the reservation or write.
constexpr u32 JFFS2_TEST_FILES = 16;
constexpr u32 JFFS2_TEST_DATA = 1024;
[[nodiscard]] int jffs2_test_write_dirent(jffs2_mount_state *c, u32 ino, bool summary);
[[nodiscard]] int jffs2_test_write_data(jffs2_mount_state *c, u32 n, bool summary);

// Refs on an inode's chain.
u32 jffs2_test_chain_length(jffs2_inode_cache *ic);

// An inode read back from flash with its state freed afterwards.
struct jffs2_test_inode {
	jffs2_mount_state *c;
	jffs2_inode_state f = {};
	jffs2_raw_inode ri = {};
	int err;

	jffs2_test_inode(jffs2_mount_state *mount, u32 ino) : c(mount)
	{
		mutex_init(&f.sem);
		mutex_lock(&f.sem);
		err = jffs2_do_read_inode(c, &f, ino, &ri);
		mutex_unlock(&f.sem);
	}
	~jffs2_test_inode()
	{
		if (f.inocache)
			jffs2_inode_state_clear(c, &f);
	}
	// The entry of that name, live or a deletion; null when there is none.
	const jffs2_dirent_entry *
	entry(const char *name) const
	{
		for (const jffs2_dirent_entry *fd = f.dents; fd; fd = fd->next)
			if (!strcmp(fd->name, name))
				return fd;
		return nullptr;
	}
	u32
	child(const char *name) const
	{
		const jffs2_dirent_entry *fd = entry(name);
		return fd ? fd->ino : 0;
	}
};

// Whether the block is on the list.
bool jffs2_test_on_list(jffs2_block *jeb, list_link *head);

// Appends nodes to an erased flash of JFFS2_TEST_SECTOR blocks, as a writer would have left
// them: uncompressed data, entries in the root; a node that would cross into the next block
// starts there.
struct jffs2_node_writer {
	u8 *flash;
	u32 ofs = 0;

	// Each returns where the node went.
	u32 inode_node(u32 ino, u32 version, u32 mode, u32 isize, u32 offset, const u8 *data,
		       u32 len);
	u32 dirent_node(u32 ino, u32 version, u8 type, const char *name);
	// Where a node of len bytes goes.
	u32 place(u32 len);
};

} // namespace kernel
