// The "jffs2" type mounted on a registered RAM flash: host-made images read back through
// jffs2_iget as their source tree, and the mount's refusals with their messages.
#include <kernel/device/cdev.h>
#include <kernel/errno.h>
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/fs_stats.h>
#include <kernel/fs/mount.h>
#include <kernel/ktest.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/mtd/mtd.h>
#include <ktest/mtd_ram_fixture.h>
#include <lib/err.h>

#include "host_image_fixture.h"
#include "nodelist/readinode.h"
#include "super.h"

namespace kernel {

namespace {

// These tests put a flash image in RAM, register it as an MTD device, mount it by name through the
// normal mount path and compare what the VFS reports with what the raw image holds. A fixture
// object owns the registration for one scope, and its added flag tells the destructor whether
// there is anything to remove. A mount has to be undone before its fixture goes out of scope,
// because the mounted filesystem reads from the fixture's memory. Expected attributes come from
// walking the image's own nodes, so they do not depend on the mount code under test.
struct jffs2_flash {
	ram_flash flash;
	bool added = false;

	explicit jffs2_flash(u32 blocks, const host_image *image = nullptr)
	{
		if (!flash.init("ktest-jffs2-ram", blocks * HOST_IMAGE_BLOCK, HOST_IMAGE_BLOCK))
			return;
		// All-ones is the erased state of flash, so the blocks past the image, or the whole device
		// without one, read as free space. The image must fit in blocks * HOST_IMAGE_BLOCK bytes.
		memset(flash.data, 0xff, blocks * HOST_IMAGE_BLOCK);
		if (image)
			memcpy(flash.data, image->start, image->size());
		added = mtd_device_add(&flash.mtd) == 0;
	}
	~jffs2_flash()
	{
		if (added)
			(void)mtd_device_remove(&flash.mtd);
	}
};

// The caller owns the returned mount and ends it with kern_unmount. Options are copied into a
// writable 64-byte buffer, so at most 63 characters get through, and null options stay null
// instead of becoming an empty string.
vfsmount *
jffs2_kern_mount(const char *dev, const char *options)
{
	fs_type *type = get_fs_type("jffs2");
	if (!type)
		return ERR_PTR<vfsmount>(-ENODEV);
	char opts[64] = {};
	if (options)
		strlcpy(opts, options, sizeof opts);
	// A read-only mount starts no collector thread, so the tests call the collector's fetch
	// functions themselves.
	vfsmount *m = vfs_kern_mount(type, int(SB_KERNMOUNT | SB_RDONLY), dev,
				     options ? opts : nullptr);
	// The type reference from get_fs_type is dropped whether or not the mount succeeded.
	put_filesystem(type);
	return m;
}

// A successful mount is undone at once, leaving the device free for the next case.
long
mount_result(const char *dev, const char *options)
{
	vfsmount *m = jffs2_kern_mount(dev, options);
	if (IS_ERR(m))
		return PTR_ERR(m);
	kern_unmount(m);
	return 0;
}

// The newest inode node of ino in the image: what its attributes must read as.
const jffs2_raw_inode *
newest_record(const host_image &image, u32 ino)
{
	const jffs2_raw_inode *best = nullptr;
	host_image_walk(image, [&](u32 offset, const jffs2_node_header &header) {
		// The cast is made for every node, but ino and version are read only after nodetype
		// confirms an inode node. Position does not matter: versions 1, 3, 2 in flash order yield
		// the node with 3.
		auto ri = reinterpret_cast<const jffs2_raw_inode *>(image.start + offset);
		if (header.nodetype == JFFS2_NODETYPE_INODE && ri->ino == ino &&
		    (!best || ri->version > best->version))
			best = ri;
	});
	return best;
}

// Fits only names with a single link, since nlink must be 1. A null data skips the content check;
// otherwise data must hold at least as many bytes as the file.
bool
iget_matches(superblock *sb, const host_image &image, const char *name, const u8 *data)
{
	const jffs2_raw_dirent *rd = host_image_dirent(image, name);
	const jffs2_raw_inode *want = rd ? newest_record(image, rd->ino) : nullptr;
	if (!want)
		return false;
	inode *node = jffs2_iget(sb, rd->ino);
	if (IS_ERR(node))
		return false;
	bool same = node->i_mode == want->mode && node->uid == want->uid &&
		    node->gid == want->gid && node->mtime.tv_sec == s32(want->mtime) &&
		    node->nlink == 1;
	if (S_ISREG(node->i_mode))
		same = same && node->size == want->isize;
	// Testing same first means the size already agreed with the image before it is used to
	// allocate and compare.
	if (data && same) {
		u8 *buf = static_cast<u8 *>(kmalloc(u32(node->size), GFP_KERNEL));
		same = buf &&
		       !jffs2_inode_range_read(jffs2_mount_of(sb), jffs2_state_of(node), buf, 0,
					       u32(node->size)) &&
		       !memcmp(buf, data, u32(node->size));
		kfree(buf);
	}
	iput(node);
	return same;
}

} // namespace

KTEST(jffs2_mount, host_images_mount_and_read_as_their_tree)
{
	const host_image *images[] = {&host_plain, &host_summary, &host_summary_nocm};
	for (const host_image *image : images) {
		jffs2_flash fx(8, image);
		KTEST_ASSERT(fx.added);
		vfsmount *m = jffs2_kern_mount("mtd:ktest-jffs2-ram", nullptr);
		KTEST_ASSERT(!IS_ERR(m));
		superblock *sb = m->sb;
		inode *root = m->root->inode;
		KTEST_EXPECT_EQ(sb->magic, JFFS2_SUPER_MAGIC);
		KTEST_EXPECT(S_ISDIR(root->i_mode));
		// "." and ".." of the root, and "sub"'s "..".
		KTEST_EXPECT_EQ(root->nlink, 4u);
		KTEST_EXPECT(iget_matches(sb, *image, "text", host_text.start));
		KTEST_EXPECT(iget_matches(sb, *image, "random", host_random.start));
		KTEST_EXPECT(iget_matches(sb, *image, "link", nullptr));
		KTEST_EXPECT(iget_matches(sb, *image, "empty", nullptr));
		KTEST_EXPECT_EQ(PTR_ERR(jffs2_iget(sb, 999)), -ENOENT);
		// "sub"'s inode cache names the root as its parent.
		dentry *sub = d_obtain_alias(jffs2_iget(sb, host_image_dirent(*image, "sub")->ino));
		// d_obtain_alias took over the inode reference from jffs2_iget, so dput is the only
		// release needed here.
		KTEST_EXPECT(!IS_ERR(sub));
		if (!IS_ERR(sub)) {
			dentry *parent = jffs2_get_parent(sub);
			KTEST_EXPECT(!IS_ERR(parent) && parent->inode == root);
			if (!IS_ERR(parent))
				dput(parent);
			dput(sub);
		}

		// What the collector fetches: linked inodes are read, unlinked ones found in core.
		u32 text = host_image_dirent(*image, "text")->ino;
		jffs2_mount_state *c = jffs2_mount_of(sb);
		jffs2_inode_state *f = jffs2_gc_fetch_inode(c, text, false);
		KTEST_EXPECT(f && !IS_ERR(f));
		if (f && !IS_ERR(f)) {
			// The first fetch keeps the inode in core, so asking for it as unlinked finds the same
			// state and takes a second reference; hence the two releases below.
			KTEST_EXPECT_EQ(jffs2_gc_fetch_inode(c, text, true), f);
			jffs2_gc_release_inode(c, f);
			jffs2_gc_release_inode(c, f);
		}

		fs_stats st = {};
		KTEST_EXPECT_EQ(sb->sops->statfs(m->root, &st), 0);
		KTEST_EXPECT_EQ(st.type, JFFS2_SUPER_MAGIC);
		KTEST_EXPECT_EQ(st.blocks, u64(8 * HOST_IMAGE_BLOCK / 4096));
		KTEST_EXPECT(st.bavail > 0 && st.bavail < st.blocks);
		kern_unmount(m);
		// A count of zero shows that unmounting gave the device back.
		KTEST_EXPECT_EQ(fx.flash.mtd.use_count, 0);
	}
}

// Device nodes, a FIFO, a hard link, owners from a device table and a sparse file.
KTEST(jffs2_mount, special_inodes_read_as_made)
{
	jffs2_flash fx(8, &host_special);
	vfsmount *m = jffs2_kern_mount("mtd:ktest-jffs2-ram", nullptr);
	KTEST_ASSERT(!IS_ERR(m));
	superblock *sb = m->sb;
	const struct {
		const char *name;
		u32 mode, uid, gid, rdev, nlink;
	} cases[] = {
		{"chr", S_IFCHR | 0600, 0, 0, MKDEV(4, 5), 1},
		{"blk", S_IFBLK | 0660, 0, 6, MKDEV(31, 2), 1},
		{"fifo", S_IFIFO | 0644, 0, 0, 0, 1},
		{"owned", S_IFREG | 0640, 1000, 100, 0, 1},
		{"hard", S_IFREG | 0644, 0, 0, 0, 2},
	};
	for (const auto &t : cases) {
		const jffs2_raw_dirent *rd = host_image_dirent(host_special, t.name);
		inode *node = rd ? jffs2_iget(sb, rd->ino) : nullptr;
		KTEST_EXPECT(node && !IS_ERR(node));
		// IS_ERR is false for null, so a missing name and a failed read need separate tests.
		if (!node || IS_ERR(node))
			continue;
		KTEST_EXPECT_EQ(node->i_mode, t.mode);
		KTEST_EXPECT_EQ(node->uid, t.uid);
		KTEST_EXPECT_EQ(node->gid, t.gid);
		KTEST_EXPECT_EQ(node->rdev, t.rdev);
		KTEST_EXPECT_EQ(node->nlink, t.nlink);
		iput(node);
	}
	KTEST_EXPECT_EQ(host_image_dirent(host_special, "hard")->ino,
			host_image_dirent(host_special, "text")->ino);

	inode *sparse = jffs2_iget(sb, host_image_dirent(host_special, "sparse")->ino);
	KTEST_EXPECT(!IS_ERR(sparse));
	if (!IS_ERR(sparse)) {
		KTEST_EXPECT_EQ(sparse->size, 100001);
		u8 *buf = static_cast<u8 *>(kmalloc(100001, GFP_KERNEL));
		if (buf) {
			// The fill makes a hole that the read left untouched show up as nonzero bytes instead
			// of passing by luck.
			memset(buf, 0xee, 100001);
			KTEST_EXPECT_EQ(jffs2_inode_range_read(jffs2_mount_of(sb),
							       jffs2_state_of(sparse), buf, 0,
							       100001),
					0);
			// The file is 100000 zero bytes followed by a single 0x5a; counting gives one result
			// for the whole hole rather than one per byte.
			u32 nonzero = 0;
			for (u32 i = 0; i < 100000; i++)
				nonzero += buf[i] != 0;
			KTEST_EXPECT_EQ(nonzero, 0u);
			KTEST_EXPECT_EQ(buf[100000], 0x5a);
			kfree(buf);
		}
		iput(sparse);
	}
	kern_unmount(m);
}

KTEST(jffs2_mount, refusals_name_their_cause)
{
	// Four blocks are refused and five accepted, which pins the smallest usable flash. The last
	// row shows that an empty option between two commas is skipped.
	const struct {
		u32 blocks;
		const char *options;
		long error;
		const char *message;
	} cases[] = {
		{16, "compr=zlib", -EINVAL, "jffs2: Error: unknown compressor \"zlib\""},
		{16, "rp_size=100000", -EINVAL,
		 "jffs2: Too large reserve pool specified, max is 1024 KB"},
		{16, "rp_size=12x", -EINVAL, nullptr},
		{16, "noatime", -EINVAL,
		 "jffs2: Error: unrecognized mount option 'noatime' or missing value"},
		{4, nullptr, -EINVAL, "jffs2: Too few erase blocks (4)"},
		{5, nullptr, 0, nullptr},
		{16, "rp_size=64,,compr=none", 0, nullptr},
	};
	for (const auto &t : cases) {
		jffs2_flash fx(t.blocks);
		KTEST_EXPECT(fx.added);
		// Taken before the mount, so a message logged by an earlier case cannot satisfy this one.
		u32 mark = ktest_log_mark();
		KTEST_EXPECT_EQ(mount_result("mtd:ktest-jffs2-ram", t.options), t.error);
		if (t.message)
			KTEST_EXPECT(ktest_logged_since(mark, t.message));
		// Refused mounts must release the device as well.
		KTEST_EXPECT_EQ(fx.flash.mtd.use_count, 0);
	}
	jffs2_flash fx(16);
	KTEST_EXPECT_EQ(mount_result("mtd:nosuch", nullptr), -ENOENT);

	vfsmount *m = jffs2_kern_mount("mtd:ktest-jffs2-ram", "rp_size=64,compr=none");
	KTEST_ASSERT(!IS_ERR(m));
	jffs2_mount_state *c = jffs2_mount_of(m->sb);
	// The option counts in KB and the field in bytes, so 64 becomes 65536.
	KTEST_EXPECT_EQ(c->rp_size, 64u * 1024);
	// Naming a compressor sets the override even when the choice is "none".
	KTEST_EXPECT(c->compr_override);
	kern_unmount(m);
}

} // namespace kernel
