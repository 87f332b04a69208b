// The stat and statfs families on a ramfs mounted as "/": every field of the user records
// for a file, a directory and a device node, the values the old record must refuse, link
// handling, the error paths, and the statistics with their flags.
#include <asm/thread_info.h>
#include <kernel/cred/cred.h>
#include <kernel/file/fdtable.h>
#include <kernel/fs/stat.h>
#include <kernel/fs/statfs.h>
#include <kernel/ktest.h>
#include <ktest/file_test_fixture.h>
#include <ktest/namei_test_fixture.h>
#include <lib/string.h>

namespace kernel {

namespace {

using nf = namei_fixture;

// Rewraps the address of one of the test's own variables as a user pointer so it can be passed to
// a system call. Nothing is copied, so the call writes straight into the variable, and the current
// address limit has to admit the test's own memory.
template <typename T>
user_ptr<T>
ubuf(T *p)
{
	return user_ptr<T>(reinterpret_cast<uintptr_t>(p));
}

// Turns the kernel form, with the major from bit 20 up, into major << 8 | minor: 4 << 20 | 5
// becomes 0x405. The minor is not cut to 8 bits, so the result holds only for minors up to 255.
constexpr u32 old_dev(u32 dev) { return (dev >> 20) << 8 | (dev & 0xfffff); }

// Known times, size and usage on a name's inode.
inode *
stamp(const char *name, s64 size, u64 blocks)
{
	// The values go straight into the inode, bypassing the file system. The three times differ in
	// both seconds and nanoseconds, so a record that swaps two of them fails the comparison.
	inode *node = nf::node_of(name);
	if (!node)
		return nullptr;
	node->size = size;
	node->blocks = blocks;
	node->atime = {1000, 1};
	node->mtime = {2000, 2};
	node->ctime = {3000, 3};
	return node;
}

// Every word not named by the record is a reserved one and must read 0.
bool
old_reserved_zero(const user_stat &st)
{
	// OR keeps every set bit, so one nonzero word anywhere makes the result nonzero. The check
	// means something only if the caller filled the record with a nonzero pattern before the call.
	u32 sum = st.reserved0[0] | st.reserved0[1] | st.reserved0[2] | st.reserved1[0] |
		  st.reserved1[1] | st.reserved2;
	for (u32 w : st.reserved3)
		sum |= w;
	return !sum;
}

bool
new_reserved_zero(const user_stat64 &st)
{
	return !(st.reserved0[0] | st.reserved0[1] | st.reserved0[2] | st.reserved1[0] |
		 st.reserved1[1] | st.reserved1[2] | st.reserved2);
}

// A descriptor of the kind O_PATH gives (opening by name is not linked in here): the name's
// path on a file record without operations; -1 on failure.
const file_operations no_operations = {};
// Ownership moves in steps. The path reference belongs to this function until alloc_file succeeds;
// from then on fput on the file is the only release. After fd_install the descriptor table owns
// the file, and the test gives it up with sys_close.
int
path_descriptor(const char *name)
{
	path p;
	if (kern_path(name, WALK_FOLLOW, &p))
		return -1;
	file *f = alloc_file(&p, mode_path, &no_operations);
	if (IS_ERR(f)) {
		path_put(&p);
		return -1;
	}
	int fd = get_unused_fd_flags(0);
	if (fd < 0) {
		fput(f);
		return -1;
	}
	fd_install(unsigned(fd), f);
	return fd;
}

} // namespace

// Each name is stamped with known values and then read through both record layouts, so the
// expectations come from the inode and the table rather than from one call checked against the
// other.
KTEST(stat, both_records_for_a_file_a_directory_and_a_device_node)
{
	nf f;
	if (!f.ready())
		return;
	KTEST_EXPECT_EQ(sys_mknod(uname("/f"), S_IFREG | 0640, 0), 0L);
	KTEST_EXPECT_EQ(sys_mkdir(uname("/d"), 0751), 0L);
	// Character device 4:5 in the user encoding of mknod.
	KTEST_EXPECT_EQ(sys_mknod(uname("/tty"), S_IFCHR | 0620, 0x405), 0L);
	// A fresh directory has two links, its own "." and its entry in the parent, while the other
	// two have one. rdev_old is 4 << 8 | 5 = 0x405 for the device node and 0 for the names that
	// are not devices.
	static const struct {
		const char *name;
		u16 mode;
		u32 nlink;
		s64 size;
		u64 blocks;
		u32 rdev_old;
	} cases[] = {
		{"/f", S_IFREG | 0640, 1, 1234, 3, 0},
		{"/d", S_IFDIR | 0751, 2, 0, 0, 0},
		{"/tty", S_IFCHR | 0620, 1, 0, 0, 0x405},
	};
	// The expected device number comes from the mounted superblock, because the test does not
	// choose it.
	const u32 sb_dev = f.fs.sb->dev;
	for (const auto &c : cases) {
		inode *node = stamp(c.name, c.size, c.blocks);
		KTEST_EXPECT(node);
		if (!node)
			continue;
		user_stat st;
		// The 0xa5 fill makes any field or reserved word that the call leaves unwritten show up as
		// a wrong value instead of an accidental 0.
		memset(&st, 0xa5, sizeof(st));
		KTEST_EXPECT_EQ(sys_stat(uname(c.name), ubuf(&st)), 0L);
		KTEST_EXPECT_EQ(st.dev, old_dev(sb_dev));
		KTEST_EXPECT_EQ(st.ino, node->ino);
		KTEST_EXPECT_EQ(st.mode, u32(c.mode));
		KTEST_EXPECT_EQ(st.nlink, c.nlink);
		KTEST_EXPECT_EQ(st.uid, 0u);
		KTEST_EXPECT_EQ(st.gid, 0u);
		KTEST_EXPECT_EQ(st.rdev, c.rdev_old);
		KTEST_EXPECT_EQ(st.size, s32(c.size));
		KTEST_EXPECT_EQ(st.atime_sec, 1000u);
		KTEST_EXPECT_EQ(st.atime_nsec, 1u);
		KTEST_EXPECT_EQ(st.mtime_sec, 2000u);
		KTEST_EXPECT_EQ(st.mtime_nsec, 2u);
		KTEST_EXPECT_EQ(st.ctime_sec, 3000u);
		KTEST_EXPECT_EQ(st.ctime_nsec, 3u);
		KTEST_EXPECT_EQ(st.blksize, 4096u);
		KTEST_EXPECT_EQ(st.blocks, u32(c.blocks));
		KTEST_EXPECT(old_reserved_zero(st));

		user_stat64 st64;
		// Filled again for the wider record, whose reserved words are laid out differently and so
		// have their own check.
		memset(&st64, 0xa5, sizeof(st64));
		KTEST_EXPECT_EQ(sys_stat64(uname(c.name), ubuf(&st64)), 0L);
		KTEST_EXPECT_EQ(st64.dev, old_dev(sb_dev));	// small numbers: both encodings agree
		KTEST_EXPECT_EQ(st64.ino, u64(node->ino));
		KTEST_EXPECT_EQ(st64.mode, u32(c.mode));
		KTEST_EXPECT_EQ(st64.nlink, c.nlink);
		// The old value serves here too: the wide encoding moves only minor bits above the low
		// eight, and minor 5 has none.
		KTEST_EXPECT_EQ(st64.rdev, c.rdev_old);
		KTEST_EXPECT_EQ(st64.size, c.size);
		KTEST_EXPECT_EQ(st64.atime_sec, 1000u);
		KTEST_EXPECT_EQ(st64.mtime_nsec, 2u);
		KTEST_EXPECT_EQ(st64.ctime_sec, 3000u);
		KTEST_EXPECT_EQ(st64.ctime_nsec, 3u);
		KTEST_EXPECT_EQ(st64.blksize, 4096u);
		KTEST_EXPECT_EQ(st64.blocks, c.blocks);
		KTEST_EXPECT(new_reserved_zero(st64));
	}
	(void)sys_unlink(uname("/f"));
	(void)sys_unlink(uname("/tty"));
	(void)sys_rmdir(uname("/d"));
}

// One inode is given a boundary value per row and read both ways: the old call must either
// represent it or fail with -EOVERFLOW, while the 64-bit call must succeed for every row.
KTEST(stat, the_old_record_refuses_what_it_cannot_hold)
{
	nf f;
	if (!f.ready())
		return;
	KTEST_EXPECT_EQ(sys_mknod(uname("/f"), S_IFREG | 0644, 0), 0L);
	inode *node = nf::node_of("/f");
	KTEST_ASSERT(node);
	// Rows sit on both sides of a limit. Size 0x7fffffff is the largest signed 32-bit value and 1
	// << 31 is one past it; 0xffffffff blocks still fit. Device 4:300 has a minor above 255, so
	// only the wide form holds it: 300 splits into 44 and 256, giving 44 | 0x400 | 0x100000 =
	// 0x10042c. Major 300 gives 0x12c01, and 255:255 is the last pair the old form takes. A uid of
	// all ones is shown as OVERFLOW_UID without failing the call.
	static const struct {
		s64 size;
		u64 blocks;
		u32 rdev;
		u32 uid;
		long old_result;
		u32 new_rdev;
		u32 shown_uid;
	} cases[] = {
		{0x7fffffff, 0, 0, 0, 0, 0, 0},
		{s64(1) << 31, 0, 0, 0, -EOVERFLOW, 0, 0},
		// A block count past 32 bits is refused, not cut to its low word.
		{0, u64(1) << 32, 0, 0, -EOVERFLOW, 0, 0},
		{0, 0xffffffff, 0, 0, 0, 0, 0},
		{0, 0, 4u << 20 | 300, 0, -EOVERFLOW, (300 & 0xff) | 4 << 8 | 256 << 12, 0},
		{0, 0, 300u << 20 | 1, 0, -EOVERFLOW, 1 | 300 << 8, 0},
		{0, 0, 255u << 20 | 255, 0, 0, 0xffff, 0},
		{0, 0, 0, u32(-1), 0, 0, OVERFLOW_UID},
		{0, 0, 0, 1000, 0, 0, 1000},
	};
	for (const auto &c : cases) {
		// All four fields are rewritten for every row, so a value that caused an overflow cannot
		// leak into the next one.
		node->size = c.size;
		node->blocks = c.blocks;
		node->rdev = c.rdev;
		node->uid = c.uid;
		user_stat st = {};
		long old_result = sys_stat(uname("/f"), ubuf(&st));
		KTEST_EXPECT_EQ(old_result, c.old_result);
		// After a refusal the record holds nothing to compare, so its fields are read only on
		// success.
		if (!old_result) {
			KTEST_EXPECT_EQ(st.uid, c.shown_uid);
			KTEST_EXPECT_EQ(st.blocks, u32(c.blocks));
		}
		user_stat64 st64 = {};
		KTEST_EXPECT_EQ(sys_stat64(uname("/f"), ubuf(&st64)), 0L);
		KTEST_EXPECT_EQ(st64.size, c.size);
		KTEST_EXPECT_EQ(st64.blocks, c.blocks);
		KTEST_EXPECT_EQ(st64.rdev, c.new_rdev);
		KTEST_EXPECT_EQ(st64.uid, c.shown_uid);
	}
	// Puts back the values a new regular file has, so that the unlink and the release of the inode
	// do not work on invented sizes, block counts or owners.
	node->size = 0;
	node->blocks = 0;
	node->rdev = 0;
	node->uid = 0;
	(void)sys_unlink(uname("/f"));
}

// Inode numbers tell which object a call really described, so the link, its target and the
// directory are told apart by number throughout.
KTEST(stat, links_descriptors_and_errors)
{
	nf f;
	if (!f.ready())
		return;
	private_table_fixture table;
	KTEST_EXPECT_EQ(sys_mknod(uname("/f"), S_IFREG | 0644, 0), 0L);
	KTEST_EXPECT_EQ(sys_mkdir(uname("/d"), 0755), 0L);
	// The body of the link is the two characters "/f", which the readlink checks further down
	// count on.
	KTEST_EXPECT_EQ(nf::link("/l", "/f"), 0);
	const u32 file_ino = nf::node_of("/f")->ino;
	const u32 link_ino = nf::node_of("/l")->ino;
	const u32 dir_ino = nf::node_of("/d")->ino;

	// lstat describes the link, stat what it names.
	user_stat st = {};
	KTEST_EXPECT_EQ(sys_lstat(uname("/l"), ubuf(&st)), 0L);
	KTEST_EXPECT_EQ(st.mode & S_IFMT, u32(S_IFLNK));
	KTEST_EXPECT_EQ(st.ino, link_ino);
	KTEST_EXPECT_EQ(sys_stat(uname("/l"), ubuf(&st)), 0L);
	KTEST_EXPECT_EQ(st.mode & S_IFMT, u32(S_IFREG));
	KTEST_EXPECT_EQ(st.ino, file_ino);
	user_stat64 st64 = {};
	KTEST_EXPECT_EQ(sys_lstat64(uname("/l"), ubuf(&st64)), 0L);
	KTEST_EXPECT_EQ(st64.ino, u64(link_ino));
	// The same name is asked for twice and only the flag differs: with AT_SYMLINK_NOFOLLOW the
	// answer is the link's inode, with 0 it is the file's.
	KTEST_EXPECT_EQ(sys_fstatat64(AT_FDCWD, uname("/l"), ubuf(&st64), AT_SYMLINK_NOFOLLOW),
			0L);
	KTEST_EXPECT_EQ(st64.ino, u64(link_ino));
	KTEST_EXPECT_EQ(sys_fstatat64(AT_FDCWD, uname("/l"), ubuf(&st64), 0), 0L);
	KTEST_EXPECT_EQ(st64.ino, u64(file_ino));

	// Descriptors: an O_PATH one is enough; an empty name means the descriptor itself.
	int path_fd = path_descriptor("/f");
	KTEST_EXPECT(path_fd >= 0);
	KTEST_EXPECT_EQ(sys_fstat(unsigned(path_fd), ubuf(&st)), 0L);
	KTEST_EXPECT_EQ(st.ino, file_ino);
	KTEST_EXPECT_EQ(sys_fstat64(unsigned(path_fd), ubuf(&st64)), 0L);
	KTEST_EXPECT_EQ(st64.ino, u64(file_ino));
	int dir_fd = path_descriptor("/d");
	KTEST_EXPECT(dir_fd >= 0);
	// The empty name is accepted only because of AT_EMPTY_PATH; without that flag an empty name
	// gives -ENOENT, as the sys_stat64 case below shows.
	KTEST_EXPECT_EQ(sys_fstatat64(dir_fd, uname(""), ubuf(&st64), AT_EMPTY_PATH), 0L);
	KTEST_EXPECT_EQ(st64.ino, u64(dir_ino));
	// Reaching the file through ".." proves that the walk starts at the directory behind dir_fd.
	KTEST_EXPECT_EQ(sys_fstatat64(dir_fd, uname("../f"), ubuf(&st64), 0), 0L);
	KTEST_EXPECT_EQ(st64.ino, u64(file_ino));

	// Errors.
	thread_info *ti = current_thread_info();
	const u32 limit = ti->addr_limit;
	// With the limit lowered, a buffer 16 or 64 bytes below it is too short for its record, and a
	// name starting two bytes below it runs into the limit. The results are kept in locals and
	// compared after the old limit is back, because the later calls again pass addresses of the
	// test's own variables.
	ti->addr_limit = 0x80000000;
	const long fault_stat = sys_stat(uname("/f"), user_ptr<user_stat>(0x7ffffff0));
	const long fault_fstat64 = sys_fstat64(unsigned(path_fd), user_ptr<user_stat64>(0x7fffffc0));
	const long fault_name = sys_stat64(user_ptr<const char>(0x7ffffffe), ubuf(&st64));
	ti->addr_limit = limit;
	KTEST_EXPECT_EQ(fault_stat, long(-EFAULT));
	KTEST_EXPECT_EQ(fault_fstat64, long(-EFAULT));
	KTEST_EXPECT_EQ(fault_name, long(-EFAULT));
	KTEST_EXPECT_EQ(sys_stat(uname("/missing"), ubuf(&st)), long(-ENOENT));
	// A missing component in the middle of the path gives the same error as a missing last one; a
	// regular file used as a directory gives -ENOTDIR instead.
	KTEST_EXPECT_EQ(sys_lstat(uname("/d/missing/x"), ubuf(&st)), long(-ENOENT));
	KTEST_EXPECT_EQ(sys_stat64(uname(""), ubuf(&st64)), long(-ENOENT));
	KTEST_EXPECT_EQ(sys_stat(uname("/f/x"), ubuf(&st)), long(-ENOTDIR));
	KTEST_EXPECT_EQ(sys_fstat(999, ubuf(&st)), long(-EBADF));
	KTEST_EXPECT_EQ(sys_fstat64(unsigned(-1), ubuf(&st64)), long(-EBADF));
	// The name is relative, so the bad descriptor has to be looked up and its error comes back.
	KTEST_EXPECT_EQ(sys_fstatat64(999, uname("f"), ubuf(&st64), 0), long(-EBADF));
	KTEST_EXPECT_EQ(sys_fstatat64(AT_FDCWD, uname("/f"), ubuf(&st64), 0x200), long(-EINVAL));

	// readlink: the body without a NUL, cut to the buffer; nothing else has one.
	char body[8];
	// The fill shows where writing stopped: after two bytes of "/f" the next ones must still be
	// 'x', so no terminating NUL was stored.
	memset(body, 'x', sizeof(body));
	KTEST_EXPECT_EQ(sys_readlink(uname("/l"), ubuf(body), int(sizeof(body))), 2L);
	KTEST_EXPECT(!memcmp(body, "/fxx", 4));
	// A buffer shorter than the body is no error; the return value is the number of bytes stored.
	KTEST_EXPECT_EQ(sys_readlink(uname("/l"), ubuf(body), 1), 1L);
	KTEST_EXPECT_EQ(sys_readlinkat(dir_fd, uname("../l"), ubuf(body), 8), 2L);
	KTEST_EXPECT_EQ(sys_readlink(uname("/f"), ubuf(body), 8), long(-EINVAL));
	// The empty name stands for the descriptor itself, which is a directory and not a link, and
	// the error differs from the -EINVAL for a named regular file.
	KTEST_EXPECT_EQ(sys_readlinkat(dir_fd, uname(""), ubuf(body), 8), long(-ENOENT));
	KTEST_EXPECT_EQ(sys_readlink(uname("/l"), ubuf(body), 0), long(-EINVAL));
	KTEST_EXPECT_EQ(sys_readlink(uname("/l"), ubuf(body), -1), long(-EINVAL));

	(void)sys_close(unsigned(path_fd));
	(void)sys_close(unsigned(dir_fd));
	(void)sys_unlink(uname("/l"));
	(void)sys_unlink(uname("/f"));
	(void)sys_rmdir(uname("/d"));
}

// An inode's usage is kept as whole 512-byte blocks plus a remainder below 512, and each step
// starts from the result of the one before, so the order of the table matters.
KTEST(stat, used_bytes_carry_and_borrow_between_blocks_and_bytes)
{
	ramfs_mount_fixture fs;
	if (!fs.sb)
		return;
	inode *node = ramfs_inode_create_for_test(fs.sb);
	KTEST_ASSERT(node);
	enum { add, sub, set };
	// Traced: 1000 = 512 + 488; adding 100 makes 588, which carries to 2 blocks and 76; taking 200
	// borrows, leaving 900 = 512 + 388. Taking 2 from 1025 crosses a block edge to 1023 = 512 +
	// 511. The last step adds 3 << 31 bytes, which is 3 << 22 blocks, so a count cut to 32 bits
	// would show.
	static const struct {
		int op;
		s64 bytes;
		u64 blocks;
		u16 rest;
	} steps[] = {
		{add, 1000, 1, 488}, {add, 100, 2, 76},	 {sub, 200, 1, 388},
		{sub, 388, 1, 0},    {add, 512, 2, 0},	 {set, 1025, 2, 1},
		{sub, 2, 1, 511},    {add, s64(3) << 31, (u64(3) << 22) + 1, 511},
	};
	for (const auto &s : steps) {
		if (s.op == add)
			inode_add_bytes(node, s.bytes);
		else if (s.op == sub)
			inode_sub_bytes(node, s.bytes);
		else
			inode_set_bytes(node, s.bytes);
		KTEST_EXPECT_EQ(node->blocks, s.blocks);
		KTEST_EXPECT_EQ(node->bytes, s.rest);
		// Joining the two parts again must give the exact byte total, which also holds for the
		// total above 32 bits.
		KTEST_EXPECT_EQ(inode_get_bytes(node), s64(s.blocks) * 512 + s.rest);
	}
	// Drops the reference obtained when the inode was created.
	iput(node);
}

namespace {

// A statfs whose answer the case chooses.
fs_stats chosen;
// Replaces the file system's own answer with whatever the test last stored in chosen, for any
// dentry, and reports success.
int
chosen_statfs(dentry *, fs_stats *stats)
{
	*stats = chosen;
	return 0;
}

} // namespace

// Runs from the plain ramfs answer to altered flags and then to a replaced statfs operation. The
// mount, the superblock and its operations are shared with the fixture, so each change is undone
// before the test ends.
KTEST(statfs, records_flags_overflow_and_errors)
{
	nf f;
	if (!f.ready())
		return;
	private_table_fixture table;
	KTEST_EXPECT_EQ(sys_mknod(uname("/f"), S_IFREG | 0644, 0), 0L);

	user_statfs st;
	memset(&st, 0xa5, sizeof(st));
	KTEST_EXPECT_EQ(sys_statfs(uname("/f"), ubuf(&st)), 0L);
	KTEST_EXPECT_EQ(st.type, RAMFS_MAGIC);
	KTEST_EXPECT_EQ(st.bsize, 4096u);
	KTEST_EXPECT_EQ(st.frsize, 4096u);	// left 0 by the file system
	KTEST_EXPECT_EQ(st.namelen, 255u);
	KTEST_EXPECT_EQ(st.flags, ST_VALID);
	KTEST_EXPECT_EQ(st.blocks | st.bfree | st.files, 0u);
	KTEST_EXPECT_EQ(st.spare[0] | st.spare[1] | st.spare[2] | st.spare[3] | st.spare[4], 0u);
	user_statfs64 st64;
	memset(&st64, 0xa5, sizeof(st64));
	// 96 is the size of the 64-bit record, and 84 and 95 must both be refused: the size has to
	// match exactly.
	KTEST_EXPECT_EQ(sys_statfs64(uname("/"), 84, ubuf(&st64)), long(-EINVAL));
	KTEST_EXPECT_EQ(sys_statfs64(uname("/"), 96, ubuf(&st64)), 0L);
	KTEST_EXPECT_EQ(st64.type, RAMFS_MAGIC);
	KTEST_EXPECT_EQ(st64.frsize, 4096u);
	KTEST_EXPECT_EQ(st64.padding0 | st64.padding1 | st64.spare[0] | st64.spare[4], 0u);
	KTEST_EXPECT_EQ(sys_fstatfs(999, ubuf(&st)), long(-EBADF));
	KTEST_EXPECT_EQ(sys_fstatfs64(999, 96, ubuf(&st64)), long(-EBADF));
	KTEST_EXPECT_EQ(sys_statfs(uname("/missing"), ubuf(&st)), long(-ENOENT));
	int fd = path_descriptor("/f");
	KTEST_EXPECT(fd >= 0);
	KTEST_EXPECT_EQ(sys_fstatfs64(unsigned(fd), 95, ubuf(&st64)), long(-EINVAL));

	// Flags follow the mount and the superblock at every call.
	const u32 mnt_flags = f.mnt->flags, sb_flags = f.fs.sb->flags;
	static const struct {
		u32 mnt, sb, shown;
	} flag_cases[] = {
		{mount_flag::readonly | mount_flag::nosuid, 0, ST_VALID | ST_RDONLY | ST_NOSUID},
		{mount_flag::nodev | mount_flag::noexec, 0, ST_VALID | ST_NODEV | ST_NOEXEC},
		{mount_flag::noatime | mount_flag::nodiratime | mount_flag::relatime, 0,
		 ST_VALID | ST_NOATIME | ST_NODIRATIME | ST_RELATIME},
		{0, SB_SYNCHRONOUS | SB_MANDLOCK, ST_VALID | ST_SYNCHRONOUS | ST_MANDLOCK},
	};
	for (const auto &c : flag_cases) {
		f.mnt->flags = mnt_flags | c.mnt;
		f.fs.sb->flags = sb_flags | c.sb;
		// The descriptor was opened before the flags changed, so a right answer shows that nothing
		// was remembered from the time of opening.
		KTEST_EXPECT_EQ(sys_fstatfs(unsigned(fd), ubuf(&st)), 0L);
		KTEST_EXPECT_EQ(st.flags, c.shown);
	}
	f.mnt->flags = mnt_flags;
	f.fs.sb->flags = sb_flags;

	// Counts: 32-bit ones pass, wider ones only into the 64-bit record, all-ones file
	// counts mean unknown.
	const superblock_operations *saved_ops = f.fs.sb->sops;
	static superblock_operations ops;
	// Copying the original table keeps every other operation working while only statfs is
	// replaced. The superblock points at this copy until saved_ops is put back.
	ops = *saved_ops;
	ops.statfs = chosen_statfs;
	f.fs.sb->sops = &ops;
	// The narrow record takes 0xffffffff blocks but not 1 << 32. All-ones file counts pass and
	// come out as 0xffffffff, while 1 << 32 files are refused. A block size of 0x80000000 is
	// negative when read as signed, so it is refused too.
	static const struct {
		u64 blocks, files;
		u32 bsize;
		long narrow;
	} count_cases[] = {
		{0xffffffff, 10, 1024, 0},
		{u64(1) << 32, 10, 1024, -EOVERFLOW},
		{10, ~u64(0), 1024, 0},
		{10, u64(1) << 32, 1024, -EOVERFLOW},
		{10, 10, 0x80000000, -EOVERFLOW},
	};
	for (const auto &c : count_cases) {
		chosen = {};
		chosen.blocks = chosen.bfree = chosen.bavail = c.blocks;
		chosen.files = chosen.ffree = c.files;
		chosen.bsize = c.bsize;
		chosen.fsid[0] = 7;
		KTEST_EXPECT_EQ(sys_statfs(uname("/"), ubuf(&st)), c.narrow);
		if (!c.narrow) {
			KTEST_EXPECT_EQ(st.blocks, u32(c.blocks));
			KTEST_EXPECT_EQ(st.bavail, u32(c.blocks));
			KTEST_EXPECT_EQ(st.ffree, u32(c.files));
			KTEST_EXPECT_EQ(st.fsid[0], 7u);
		}
		KTEST_EXPECT_EQ(sys_statfs64(uname("/"), 96, ubuf(&st64)), 0L);
		KTEST_EXPECT_EQ(st64.blocks, c.blocks);
		KTEST_EXPECT_EQ(st64.bavail, c.blocks);
		KTEST_EXPECT_EQ(st64.files, c.files);
		KTEST_EXPECT_EQ(st64.bsize, c.bsize);
	}

	// ustat finds the superblock by its device (user encoding).
	chosen = {};
	// Bit 32 is set on purpose: the ustat record keeps only the low word, so 0x100000005 is
	// expected back as 5.
	chosen.bfree = 0x100000005;
	chosen.ffree = 9;
	const u32 dev = f.fs.sb->dev;
	const u32 major = dev >> 20, minor = dev & 0xfffff;
	// Builds the user encoding that sys_ustat takes apart: low eight minor bits, then the major
	// from bit 8, then the remaining minor bits from bit 20.
	const u32 user_dev = (minor & 0xff) | major << 8 | (minor & ~0xffu) << 12;
	user_ustat us;
	memset(&us, 0xa5, sizeof(us));
	KTEST_EXPECT_EQ(sys_ustat(user_dev, ubuf(&us)), 0L);
	KTEST_EXPECT_EQ(us.free_blocks, 5u);
	KTEST_EXPECT_EQ(us.free_inodes, 9u);
	KTEST_EXPECT_EQ(us.fs_name[0] | us.fs_name[5] | us.pack_name[0] | us.pack_name[5], 0);
	// Decodes to major 0xfff and minor 0, a device that no superblock is expected to have.
	KTEST_EXPECT_EQ(sys_ustat(0xfff00, ubuf(&us)), long(-EINVAL));

	// The superblock is still using this table, so clearing the pointer takes effect at once for
	// both the name and the descriptor call.
	ops.statfs = nullptr;
	KTEST_EXPECT_EQ(sys_statfs(uname("/"), ubuf(&st)), long(-ENOSYS));
	KTEST_EXPECT_EQ(sys_fstatfs64(unsigned(fd), 96, ubuf(&st64)), long(-ENOSYS));
	f.fs.sb->sops = saved_ops;

	(void)sys_close(unsigned(fd));
	(void)sys_unlink(uname("/f"));
}

} // namespace kernel
