// File-system statistics: a superblock's statfs answer plus the flags of the mount it was
// reached through, recomputed on every call so a remount shows at once.
#include <kernel/errno.h>
#include <kernel/file/fdtable.h>
#include <kernel/file/file.h>
#include <kernel/fs/dcache/dentry.h>
#include <kernel/fs/mount.h>
#include <kernel/fs/namei.h>
#include <kernel/fs/statfs.h>
#include <kernel/fs/super.h>
#include <kernel/uaccess/uaccess.h>

namespace kernel {

// The record is cleared before the file system fills it, so fields it does not know read as 0.
// Without a statfs operation the result is -ENOSYS and the record is left untouched. Mount flags
// are not added here, since a dentry does not tell which mount it was reached through.
int
dentry_statfs(dentry *d, fs_stats *stats)
{
	const superblock_operations *ops = d->sb->sops;
	if (!ops || !ops->statfs)
		return -ENOSYS;
	*stats = {};
	int err = ops->statfs(d, stats);
	// A file system that reports no fragment size gets its block size instead: 4096 and 0 become
	// 4096 and 4096.
	if (!err && !stats->frsize)
		stats->frsize = stats->bsize;
	return err;
}

namespace {

// ST_VALID is set even when no other flag is, so a caller can tell an empty set of flags from a
// field that was not filled.
u32
statfs_flags(const vfsmount *mnt)
{
	static constexpr struct {
		u32 mount;
		u32 shown;
	} from_mount[] = {
		{mount_flag::readonly, ST_RDONLY},	{mount_flag::nosuid, ST_NOSUID},
		{mount_flag::nodev, ST_NODEV},		{mount_flag::noexec, ST_NOEXEC},
		{mount_flag::noatime, ST_NOATIME},	{mount_flag::nodiratime, ST_NODIRATIME},
		{mount_flag::relatime, ST_RELATIME},
	};
	u32 flags = ST_VALID;
	for (const auto &f : from_mount)
		if (mnt->flags & f.mount)
			flags |= f.shown;
	// These two belong to the superblock, so they show through every mount of it, unlike the
	// per-mount bits in the table.
	if (mnt->sb->flags & SB_SYNCHRONOUS)
		flags |= ST_SYNCHRONOUS;
	if (mnt->sb->flags & SB_MANDLOCK)
		flags |= ST_MANDLOCK;
	return flags;
}

} // namespace

// Overwrites whatever the file system may have put into flags, and only after a successful answer.
int
vfs_statfs(const path *p, fs_stats *stats)
{
	int err = dentry_statfs(p->dentry, stats);
	if (!err)
		stats->flags = statfs_flags(p->mnt);
	return err;
}

int
statfs_by_user_name(user_ptr<const char> name, fs_stats *stats)
{
	// Runs at most twice: the first pass uses no extra flag, and -ESTALE from either the walk or
	// the file system leads to one more pass with WALK_REVAL. The path is put in each pass, so a
	// retry holds no old reference.
	for (unsigned reval = 0;; reval = WALK_REVAL) {
		path p;
		int err = user_path_at(AT_FDCWD, name, WALK_FOLLOW | WALK_AUTOMOUNT | reval, &p);
		if (!err) {
			err = vfs_statfs(&p, stats);
			path_put(&p);
		}
		if (err != -ESTALE || reval)
			return err;
	}
}

// The raw lookup also takes descriptors that only name a path. The path is borrowed from the file,
// so the reference is released only after the statistics are read.
int
statfs_by_descriptor(unsigned fd, fs_stats *stats)
{
	fd_ref ref = fd_lookup_raw(fd);
	if (!ref)
		return -EBADF;
	int err = vfs_statfs(&ref.get()->f_path, stats);
	fd_ref_release(ref);
	return err;
}

// There is no mount on this route, so the mount flags are not filled in. The superblock reference
// is dropped on success and failure alike.
int
device_statfs(u32 dev, fs_stats *stats)
{
	superblock *sb = super_get_by_dev(dev);
	if (!sb)
		return -EINVAL;
	int err = dentry_statfs(sb->root, stats);
	drop_super(sb);
	return err;
}

namespace {

constexpr bool fits32(u64 v) { return !(v >> 32); }
// Unknown file counts are all ones and stay so in the narrow record.
constexpr bool fits32_or_unknown(u64 v) { return fits32(v) || v == ~u64(0); }

} // namespace

// All range checks come before the first write, so a refusal with -EOVERFLOW leaves the output as
// it was.
int
statfs_fill(const fs_stats *stats, user_statfs *out)
{
	if (!fits32(stats->blocks) || !fits32(stats->bfree) || !fits32(stats->bavail))
		return -EOVERFLOW;
	if (!fits32_or_unknown(stats->files) || !fits32_or_unknown(stats->ffree))
		return -EOVERFLOW;
	// The sizes are 32 bits wide on both sides, but user space reads them as signed.
	if (s32(stats->bsize) < 0 || s32(stats->frsize) < 0)
		return -EOVERFLOW;
	*out = {};
	out->type = stats->type;
	out->bsize = stats->bsize;
	out->frsize = stats->frsize;
	out->blocks = u32(stats->blocks);
	out->bfree = u32(stats->bfree);
	out->bavail = u32(stats->bavail);
	out->files = u32(stats->files);
	out->ffree = u32(stats->ffree);
	out->fsid[0] = stats->fsid[0];
	out->fsid[1] = stats->fsid[1];
	out->namelen = stats->namelen;
	out->flags = stats->flags;
	return 0;
}

// Cannot fail, since the count fields are as wide as the source. Clearing first keeps stale kernel
// stack bytes out of the padding and spare words that are copied to the user.
void
statfs_fill64(const fs_stats *stats, user_statfs64 *out)
{
	*out = {};
	out->type = stats->type;
	out->bsize = stats->bsize;
	out->frsize = stats->frsize;
	out->blocks = stats->blocks;
	out->bfree = stats->bfree;
	out->bavail = stats->bavail;
	out->files = stats->files;
	out->ffree = stats->ffree;
	out->fsid[0] = stats->fsid[0];
	out->fsid[1] = stats->fsid[1];
	out->namelen = stats->namelen;
	out->flags = stats->flags;
}

namespace {

// Takes the lookup result as an argument so that a system call can be one expression; stats is
// read only when err is 0, as it may be unset otherwise.
long
copy_out(int err, const fs_stats *stats, user_ptr<user_statfs> buf)
{
	if (err)
		return err;
	user_statfs out;
	err = statfs_fill(stats, &out);
	if (err)
		return err;
	return copy_to_user(buf, &out, sizeof(out)) ? -EFAULT : 0;
}

long
copy_out64(int err, const fs_stats *stats, user_ptr<user_statfs64> buf)
{
	if (err)
		return err;
	user_statfs64 out;
	statfs_fill64(stats, &out);
	return copy_to_user(buf, &out, sizeof(out)) ? -EFAULT : 0;
}

} // namespace

long
sys_statfs(user_ptr<const char> name, user_ptr<user_statfs> buf)
{
	fs_stats stats;
	return copy_out(statfs_by_user_name(name, &stats), &stats, buf);
}

long
sys_fstatfs(unsigned fd, user_ptr<user_statfs> buf)
{
	fs_stats stats;
	return copy_out(statfs_by_descriptor(fd, &stats), &stats, buf);
}

long
sys_statfs64(user_ptr<const char> name, u32 size, user_ptr<user_statfs64> buf)
{
	// Checked before the name is looked at, so a wrong size gives -EINVAL even for a name that
	// does not exist.
	if (size != sizeof(user_statfs64))
		return -EINVAL;
	fs_stats stats;
	return copy_out64(statfs_by_user_name(name, &stats), &stats, buf);
}

long
sys_fstatfs64(unsigned fd, u32 size, user_ptr<user_statfs64> buf)
{
	if (size != sizeof(user_statfs64))
		return -EINVAL;
	fs_stats stats;
	return copy_out64(statfs_by_descriptor(fd, &stats), &stats, buf);
}

long
sys_ustat(u32 dev, user_ptr<user_ustat> buf)
{
	// Bits 8 to 19 are the major; bits 0 to 7 and 20 to 31 form the minor. For 0x10042c the major
	// is 4 and the minor is 0x2c | 0x100 = 300.
	u32 major = (dev & 0xfff00) >> 8;
	u32 minor = (dev & 0xff) | ((dev >> 12) & 0xfff00);
	fs_stats stats;
	int err = device_statfs(major << 20 | minor, &stats);
	if (err)
		return err;
	user_ustat out = {};
	out.free_blocks = u32(stats.bfree);
	out.free_inodes = u32(stats.ffree);
	return copy_to_user(buf, &out, sizeof(out)) ? -EFAULT : 0;
}

} // namespace kernel
