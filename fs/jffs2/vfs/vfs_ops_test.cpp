// jffs2 driven through the system calls: a RAM flash mounted read-write at /jv. Every
// change of names and data is checked twice, as made and after an unmount and a new mount,
// when all of it must come back from the scan of what was written.
#include <kernel/fs/attr.h>
#include <kernel/device/cdev.h>
#include <kernel/file/fdtable.h>
#include <kernel/ktest.h>
#include <kernel/fs/mount.h>
#include <kernel/mtd/mtd.h>
#include <kernel/file/file.h>
#include <kernel/file/open.h>
#include <kernel/file/read_write.h>
#include <kernel/file/readdir.h>
#include <kernel/fs/stat.h>
#include <kernel/time/timer.h>
#include <ktest/mtd_ram_fixture.h>
#include <ktest/namei_test_fixture.h>
#include <uapi/fs/dirent.h>
#include <uapi/fs/fcntl.h>

#include "../host_image_fixture.h"
#include "../mount_test_fixture.h"
#include "../super.h"

namespace kernel {

namespace {

constexpr u32 VFS_TEST_BLOCKS = 8;

template <typename T>
user_ptr<T>
uptr(T *p)
{
	return user_ptr<T>(reinterpret_cast<uintptr_t>(p));
}

// The flash, registered as an MTD device and mounted at /jv. Cases run in process 1, a
// kernel thread, so kernel names pass as user names.
struct jffs2_vfs {
	ram_flash flash;
	bool added = false;
	bool mounted = false;

	jffs2_vfs()
	{
		u32 size = VFS_TEST_BLOCKS * HOST_IMAGE_BLOCK;
		if (!flash.init("ktest-jffs2-vfs", size, HOST_IMAGE_BLOCK))
			return;
		memset(flash.data, 0xff, size);
		added = mtd_device_add(&flash.mtd) == 0;
		mounted = added && !sys_mkdir(uname("/jv"), 0755) && !mount();
	}
	~jffs2_vfs()
	{
		if (mounted)
			unmount();
		(void)sys_rmdir(uname("/jv"));
		if (added)
			(void)mtd_device_remove(&flash.mtd);
	}

	void unmount() { mounted = jffs2_test_umount("/jv", &flash.mtd) != 0; }

	int
	mount()
	{
		return mount_request("mtd:ktest-jffs2-vfs", uname("/jv"), "jffs2", 0, nullptr);
	}

	bool
	remount()
	{
		unmount();
		if (mounted || flash.mtd.use_count)
			return false;
		mounted = !mount();
		return mounted;
	}

	host_image image() const { return {"flash", flash.data, flash.data + flash.mtd.size}; }
};

long
file_write(const char *name, const void *data, u32 len, u32 at = 0)
{
	long fd = sys_open(uname(name), O_WRONLY | O_CREAT, 0644);
	if (fd < 0)
		return fd;
	long n = sys_pwrite64(unsigned(fd), uptr(static_cast<const char *>(data)), len, 0, at, 0);
	(void)sys_close(unsigned(fd));
	return n;
}

long
file_read(const char *name, void *buf, u32 len, u32 at = 0)
{
	long fd = sys_open(uname(name), O_RDONLY, 0);
	if (fd < 0)
		return fd;
	long n = sys_pread64(unsigned(fd), uptr(static_cast<char *>(buf)), len, 0, at, 0);
	(void)sys_close(unsigned(fd));
	return n;
}

bool
file_is(const char *name, const char *text)
{
	char buf[64] = {};
	long n = file_read(name, buf, sizeof buf - 1);
	return n == long(strlen(text)) && !strcmp(buf, text);
}

// The inode at name, not following a last symbolic link; null when there is none.
inode *
inode_at(const char *name)
{
	dentry *d = namei_fixture::at(name, 0);
	return IS_ERR(d) ? nullptr : d->inode;
}

// The names a listing of dir shows, each followed by a space, "." and ".." first. The
// buffer takes one short name per call, so every call resumes at a saved position.
bool
listing_is(const char *dir, const char *want)
{
	long fd = sys_open(uname(dir), O_RDONLY | O_DIRECTORY, 0);
	if (fd < 0)
		return false;
	alignas(8) char buf[32];
	char names[128] = {};
	size_t used = 0;
	long n;
	while ((n = sys_getdents64(unsigned(fd), uptr(reinterpret_cast<linux_dirent64 *>(buf)),
				   sizeof buf)) > 0) {
		for (long at = 0; at < n;) {
			auto *de = reinterpret_cast<linux_dirent64 *>(buf + at);
			used += strlcpy(names + used, de->d_name, sizeof names - used);
			used += strlcpy(names + used, " ", sizeof names - used);
			at += de->d_reclen;
		}
	}
	(void)sys_close(unsigned(fd));
	return n == 0 && !strcmp(names, want);
}

char link_254[255];
char link_255[256];
// "/jv/" and a name of 254 or 255 bytes.
char name_254[4 + 255];
char name_255[4 + 256];

// Names made, replaced and removed, then checked as made and after a new mount.
void
namespace_build(ktest_result *ktest_self)
{
	const char *dirs[] = {"/jv/d", "/jv/e", "/jv/l"};
	for (const char *dir : dirs)
		KTEST_EXPECT_EQ(sys_mkdir(uname(dir), 0755), 0);
	const struct {
		const char *name, *text;
	} files[] = {{"/jv/d/f1", ""}, {"/jv/x", "xdata"}, {"/jv/y", "ydata"},
		     {"/jv/w", "wdata"}, {"/jv/e/g", "g"},  {"/jv/l/p", "p"},
		     {"/jv/l/q", "q"},   {"/jv/l/r", "r"}};
	for (const auto &t : files)
		KTEST_EXPECT_EQ(file_write(t.name, t.text, u32(strlen(t.text))),
				long(strlen(t.text)));
	memset(link_254, 't', 254);
	memset(link_255, 't', 255);
	strcpy(name_254, "/jv/");
	memset(name_254 + 4, 'n', 254);
	strcpy(name_255, "/jv/");
	memset(name_255 + 4, 'n', 255);
	KTEST_EXPECT_EQ(file_write("/jv/sa", "sa", 2), 2l);
	KTEST_EXPECT_EQ(file_write("/jv/sb", "sb", 2), 2l);
	const struct {
		long result, want;
	} ops[] = {
		{sys_link(uname("/jv/y"), uname("/jv/y2")), 0},
		// Over an existing file: y's inode keeps its other name y2.
		{sys_rename(uname("/jv/x"), uname("/jv/y")), 0},
		{sys_renameat2(AT_FDCWD, uname("/jv/w"), AT_FDCWD, uname("/jv/w2"),
			       RENAME_WHITEOUT),
		 0},
		{sys_renameat2(AT_FDCWD, uname("/jv/w2"), AT_FDCWD, uname("/jv/w3"),
			       RENAME_NOREPLACE),
		 -EINVAL},
		{sys_unlink(uname("/jv/e/g")), 0},
		{sys_unlink(uname("/jv/l/q")), 0},
		// Only a deletion entry is left in e; d still names f1.
		{sys_rmdir(uname("/jv/e")), 0},
		{sys_rmdir(uname("/jv/d")), -ENOTEMPTY},
		{sys_link(uname("/jv/d"), uname("/jv/dl")), -EPERM},
		{sys_symlink(uname(link_254), uname("/jv/s254")), 0},
		{sys_symlink(uname(link_255), uname("/jv/s255")), -ENAMETOOLONG},
		{sys_mknod(uname("/jv/c2"), S_IFCHR | 0600, 4 << 8 | 64), 0},
		{sys_mknod(uname("/jv/c4"), S_IFCHR | 0600, 300 << 8 | 5), 0},
		{sys_mknod(uname("/jv/fifo"), S_IFIFO | 0600, 0), 0},
		{sys_mknod(uname(name_254), S_IFIFO | 0600, 0), 0},
		{sys_open(uname(name_255), O_RDONLY, 0), -ENAMETOOLONG},
		{sys_renameat2(AT_FDCWD, uname("/jv/sa"), AT_FDCWD, uname("/jv/sb"),
			       RENAME_EXCHANGE),
		 0},
		// Attribute changes rewrite a device's number and a link's target with them.
		{sys_chmod(uname("/jv/c4"), 0640), 0},
		{sys_lchown(uname("/jv/s254"), 5, 6), 0},
	};
	for (const auto &t : ops)
		KTEST_EXPECT_EQ(t.result, t.want);
}

void
namespace_check(ktest_result *ktest_self)
{
	const struct {
		const char *name;
		u16 type;	// 0: absent
		u32 nlink;
		u32 rdev;
		u32 metadata;	// bytes of the device or link node's data
		const char *text;
	} cases[] = {
		// "." and ".." of the root, and d's and l's "..".
		{"/jv", S_IFDIR, 5, 0, 0, nullptr},
		{"/jv/d", S_IFDIR, 2, 0, 0, nullptr},
		{"/jv/d/f1", S_IFREG, 1, 0, 0, ""},
		{"/jv/x", 0, 0, 0, 0, nullptr},
		{"/jv/y", S_IFREG, 1, 0, 0, "xdata"},
		{"/jv/y2", S_IFREG, 1, 0, 0, "ydata"},
		{"/jv/w", S_IFCHR, 1, 0, 2, nullptr},
		{"/jv/w2", S_IFREG, 1, 0, 0, "wdata"},
		{"/jv/w3", 0, 0, 0, 0, nullptr},
		{"/jv/e", 0, 0, 0, 0, nullptr},
		{"/jv/dl", 0, 0, 0, 0, nullptr},
		{"/jv/s254", S_IFLNK, 1, 0, 254, nullptr},
		{"/jv/s255", 0, 0, 0, 0, nullptr},
		{"/jv/c2", S_IFCHR, 1, MKDEV(4, 64), 2, nullptr},
		{"/jv/c4", S_IFCHR, 1, MKDEV(300, 5), 4, nullptr},
		{"/jv/fifo", S_IFIFO, 1, 0, 0, nullptr},
		{name_254, S_IFIFO, 1, 0, 0, nullptr},
		{"/jv/sa", S_IFREG, 1, 0, 0, "sb"},
		{"/jv/sb", S_IFREG, 1, 0, 0, "sa"},
	};
	for (const auto &t : cases) {
		inode *node = inode_at(t.name);
		KTEST_EXPECT_EQ(node ? node->i_mode & S_IFMT : 0, t.type);
		if (!node || !t.type)
			continue;
		KTEST_EXPECT_EQ(node->nlink, t.nlink);
		KTEST_EXPECT_EQ(node->rdev, t.rdev);
		jffs2_full_dnode *md = jffs2_state_of(node)->metadata;
		if (t.metadata)
			KTEST_EXPECT_EQ(md ? md->size : 0, t.metadata);
		if (t.text)
			KTEST_EXPECT(file_is(t.name, t.text));
	}
	inode *c4 = inode_at("/jv/c4");
	KTEST_EXPECT(c4 && c4->i_mode == (S_IFCHR | 0640));
	inode *s254 = inode_at("/jv/s254");
	KTEST_EXPECT(s254 && s254->uid == 5 && s254->gid == 6);
	char body[300] = {};
	KTEST_EXPECT_EQ(sys_readlink(uname("/jv/s254"), uptr(body), sizeof body), 254);
	KTEST_EXPECT(!memcmp(body, link_254, 254));
	// By name hash p, q, r: q's deletion entry keeps a position between the two.
	KTEST_EXPECT(listing_is("/jv/l", ". .. p r "));
}

} // namespace

KTEST(jffs2_vfs, names_change_and_come_back_after_a_new_mount)
{
	jffs2_vfs fs;
	KTEST_ASSERT(fs.mounted);
	namespace_build(ktest_self);
	namespace_check(ktest_self);
	KTEST_EXPECT(fs.remount());
	if (fs.mounted)
		namespace_check(ktest_self);
}

namespace {

u8 pattern[5000];

// The inode nodes written for some inodes, in flash order: offset, data size, compression.
struct node_seen {
	u32 offset, dsize;
	u8 compr;
};

struct inode_nodes {
	u32 ino;
	u32 count;
	node_seen nodes[6];
};

void
inode_nodes_find(const host_image &image, inode_nodes *sets, u32 nsets)
{
	host_image_walk(image, [&](u32 at, const jffs2_node_header &header) {
		auto ri = reinterpret_cast<const jffs2_raw_inode *>(image.start + at);
		if ((header.nodetype | JFFS2_NODE_ACCURATE) != JFFS2_NODETYPE_INODE)
			return;
		for (u32 i = 0; i < nsets; i++)
			if (sets[i].ino == ri->ino && sets[i].count < 6)
				sets[i].nodes[sets[i].count++] = {ri->offset, ri->dsize, ri->compr};
	});
}

bool
zeros(const u8 *p, u32 len)
{
	for (u32 i = 0; i < len; i++)
		if (p[i])
			return false;
	return true;
}

void
data_check(ktest_result *ktest_self)
{
	static u8 buf[10001];
	// Cut to 2000, then grown to 6000: the grown part is a hole.
	KTEST_EXPECT_EQ(file_read("/jv/big", buf, sizeof buf), 6000);
	KTEST_EXPECT(!memcmp(buf, pattern, 2000) && zeros(buf + 2000, 4000));
	// One byte written at 10000 into an empty file.
	memset(buf, 0xee, sizeof buf);
	KTEST_EXPECT_EQ(file_read("/jv/sparse", buf, sizeof buf), 10001);
	KTEST_EXPECT(zeros(buf, 10000) && buf[10000] == 'Z');
	KTEST_EXPECT_EQ(file_read("/jv/tail", buf, sizeof buf), 4096);
	KTEST_EXPECT(zeros(buf, 4000) && !memcmp(buf + 4000, pattern, 96));
}

} // namespace

KTEST(jffs2_vfs, file_data_holes_and_truncation_come_back_after_a_new_mount)
{
	jffs2_vfs fs;
	KTEST_ASSERT(fs.mounted);
	for (u32 i = 0; i < sizeof pattern; i++)
		pattern[i] = u8(i * 7 + i / 251);
	KTEST_EXPECT_EQ(file_write("/jv/big", pattern, sizeof pattern), long(sizeof pattern));
	static u8 buf[sizeof pattern];
	KTEST_EXPECT_EQ(file_read("/jv/big", buf, sizeof buf), long(sizeof buf));
	KTEST_EXPECT(!memcmp(buf, pattern, sizeof buf));
	KTEST_EXPECT_EQ(sys_truncate(uname("/jv/big"), 2000), 0);
	KTEST_EXPECT_EQ(sys_truncate(uname("/jv/big"), 6000), 0);
	KTEST_EXPECT_EQ(file_write("/jv/sparse", "", 0), 0);
	KTEST_EXPECT_EQ(file_write("/jv/sparse", "Z", 1, 10000), 1);
	// A write ending at a page end writes the page from its start.
	KTEST_EXPECT_EQ(file_write("/jv/tail", "", 0), 0);
	KTEST_EXPECT_EQ(file_write("/jv/tail", pattern, 96, 4000), 96);
	data_check(ktest_self);

	inode_nodes found[] = {{inode_at("/jv/sparse")->ino, 0, {}},
			       {inode_at("/jv/big")->ino, 0, {}},
			       {inode_at("/jv/tail")->ino, 0, {}}};
	inode_nodes_find(fs.image(), found, 3);
	// The empty file's first node, the hole up to the page written in, then the byte with
	// the zeros before it in its page.
	const inode_nodes &sparse = found[0];
	KTEST_EXPECT_EQ(sparse.count, 3u);
	KTEST_EXPECT(sparse.nodes[1].offset == 0 && sparse.nodes[1].dsize == 8192 &&
		     sparse.nodes[1].compr == JFFS2_COMPR_ZERO);
	KTEST_EXPECT(sparse.nodes[2].offset == 8192 && sparse.nodes[2].dsize == 1809);
	// Growing by truncate writes a hole node from the old end: the last node, after the
	// first, the two of data and the cut's.
	const inode_nodes &big = found[1];
	KTEST_EXPECT_EQ(big.count, 5u);
	KTEST_EXPECT(big.nodes[4].offset == 2000 && big.nodes[4].dsize == 4000 &&
		     big.nodes[4].compr == JFFS2_COMPR_ZERO);
	const inode_nodes &tail = found[2];
	KTEST_EXPECT(tail.count == 2 && tail.nodes[1].offset == 0 && tail.nodes[1].dsize == 4096);

	KTEST_EXPECT(fs.remount());
	if (fs.mounted)
		data_check(ktest_self);
}

} // namespace kernel

namespace kernel {

namespace {

// What a file reads as after it was cut and grew again past the cut by a write: zeros
// between the cut and the written byte.
bool
cut_then_grown_reads(const char *name, u32 cut, u32 at)
{
	static u8 buf[16384];
	if (file_read(name, buf, sizeof buf) != long(at + 1))
		return false;
	return !memcmp(buf, pattern, cut) && zeros(buf + cut, at - cut) && buf[at] == 'Z';
}

} // namespace

// Nodes cut off by a truncation stay on flash: a later write past the cut must cover the
// gap, or the cut bytes come back with the next mount. The gap within the write's page and
// the gap across pages.
KTEST(jffs2_vfs, cut_data_stays_cut_when_a_write_grows_the_file)
{
	jffs2_vfs fs;
	KTEST_ASSERT(fs.mounted);
	for (u32 i = 0; i < sizeof pattern; i++)
		pattern[i] = u8(i * 7 + i / 251) | 1;
	const struct {
		const char *name;
		u32 written, cut, at;
	} cases[] = {
		{"/jv/within", 4800, 4500, 4700},
		{"/jv/across", 5000, 100, 4200},
	};
	for (const auto &t : cases) {
		KTEST_EXPECT_EQ(file_write(t.name, pattern, t.written), long(t.written));
		KTEST_EXPECT_EQ(sys_truncate(uname(t.name), t.cut), 0);
		KTEST_EXPECT_EQ(file_write(t.name, "Z", 1, t.at), 1);
		KTEST_EXPECT(cut_then_grown_reads(t.name, t.cut, t.at));
	}
	KTEST_EXPECT(fs.remount());
	for (const auto &t : cases)
		KTEST_EXPECT(fs.mounted && cut_then_grown_reads(t.name, t.cut, t.at));
}

} // namespace kernel
