// The file side of exec: opening a program or interpreter for execution (regular file, a
// mount that allows execution, and no writer for as long as exec holds it), reading its
// header and code, and the credentials the new program will run with (set-ID bits and file
// capabilities).
#include <asm/mm/cacheflush.h>
#include <asm/thread_info.h>
#include <kernel/fs/binfmts.h>
#include <kernel/cred/capability.h>
#include <kernel/cred/cred.h>
#include <kernel/errno.h>
#include <lib/err.h>
#include <kernel/file/file.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/mount.h>
#include <kernel/locking/mutex.h>
#include <kernel/fs/namei.h>
#include <kernel/file/open.h>
#include <kernel/file/read_write.h>
#include <kernel/sched/sched.h>
#include <lib/string.h>

namespace kernel {

namespace {

constexpr int EXEC_AT_CWD = -100;
constexpr u32 EXEC_OPEN_FLAGS = 0x2020;		// read-only, large file, execution marker
constexpr u32 EXEC_ACCESS_MASK = MAY_EXEC | MAY_OPEN;
// Personality bits a set-ID program must not inherit: read-implies-exec, compatible
// layout, page-zero mapping, no address randomisation.
constexpr u32 PERSONALITY_UNSAFE_FOR_SETID = 0x740000;

// Denies write access for as long as exec holds the file: -ETXTBSY while anyone writes it.
int
write_access_deny(inode *node)
{
	for (;;) {
		const int writers = atomic_read(&node->write_count);
		if (writers > 0)
			return -ETXTBSY;
		if (cmpxchg(&node->write_count.counter, writers, writers - 1) == writers)
			return 0;
	}
}

bool
mount_forbids(const file *f, u32 flag)
{
	return f->f_path.mnt && (f->f_path.mnt->flags & flag);
}

// The file's "security.capability" attribute into buf: its size or a negative error
// (-ENODATA when there is none).
int
capability_attr_read(file *f, void *buf, size_t size)
{
	inode *node = f->inode;
	if (!node->iops || !node->iops->getxattr)
		return -ENODATA;
	return int(node->iops->getxattr(f->f_path.dentry, XATTR_NAME_CAPS, buf, size));
}

// The set-ID bits of the file make the new effective identity.
void
setid_apply(binprm *request)
{
	if (mount_forbids(request->file, mount_flag::nosuid) || get_current()->no_new_privs)
		return;
	inode *node = request->file->inode;
	if (!(node->i_mode & (S_ISUID | S_ISGID)))
		return;
	mutex_lock(&node->i_mutex);
	const u16 mode = node->i_mode;
	const u32 uid = node->uid, gid = node->gid;
	mutex_unlock(&node->i_mutex);
	if (mode & S_ISUID) {
		request->personality_clear |= PERSONALITY_UNSAFE_FOR_SETID;
		request->new_cred->eff_uid = uid;
	}
	// Set-group-ID without group execute marks mandatory locking, not a set-ID program.
	if ((mode & (S_ISGID | S_IXGRP)) == (S_ISGID | S_IXGRP)) {
		request->personality_clear |= PERSONALITY_UNSAFE_FOR_SETID;
		request->new_cred->eff_gid = gid;
	}
}

int
capabilities_compute(binprm *request)
{
	u32 attr[XATTR_CAPS_SZ_2 / 4];
	exec_cred_request creds = {};
	creds.filename = request->file_name;
	creds.attr = attr;
	creds.attr_size = capability_attr_read(request->file, attr, sizeof attr);
	creds.nosuid_mount = mount_forbids(request->file, mount_flag::nosuid);
	creds.unsafe = request->unsafe_reasons;
	if (const int err = cap_exec_creds(&creds, request->new_cred, current_cred()))
		return err;
	request->gets_caps = creds.cap_effective;
	if (creds.clear_unsafe_personality)
		request->personality_clear |= PERSONALITY_UNSAFE_FOR_SETID;
	request->secure_exec = cap_secure_exec(&creds, request->new_cred);
	return 0;
}

} // namespace

file *
exec_open_file(path_name *name)
{
	const open_request req = {EXEC_OPEN_FLAGS, 0, EXEC_ACCESS_MASK, WALK_OPEN, WALK_FOLLOW};
	file *f = file_open_by_name_core(EXEC_AT_CWD, name, &req);
	if (IS_ERR(f))
		return f;
	int err = -EACCES;
	if (S_ISREG(f->inode->i_mode) && !mount_forbids(f, mount_flag::noexec))
		err = write_access_deny(f->inode);
	if (err) {
		fput(f);
		return ERR_PTR<file>(err);
	}
	return f;
}

file *
open_exec(const char *name)
{
	path_name *pn = path_name_from_kernel(name);
	if (IS_ERR(pn))
		return reinterpret_cast<file *>(pn);
	file *f = exec_open_file(pn);
	path_name_release(pn);
	return f;
}

void
exec_file_release(file *f)
{
	atomic_inc(&f->inode->write_count);
	fput(f);
}

long
kernel_read(file *f, s64 offset, void *buffer, unsigned long count)
{
	thread_info *ti = current_thread_info();
	const u32 saved = ti->addr_limit;
	ti->addr_limit = 0;
	s64 pos = offset;
	const long result = vfs_read(f, user_ptr<char>(uintptr_t(buffer)), count, &pos);
	ti->addr_limit = saved;
	return result;
}

long
read_code(file *f, u32 address, s64 offset, unsigned long length)
{
	s64 pos = offset;
	const long result = vfs_read(f, user_ptr<char>(address), length, &pos);
	if (result > 0)
		flush_icache_range(address, address + u32(result));
	return result;
}

void
would_dump(binprm *request, file *f)
{
	if (inode_permission(f->inode, MAY_READ) < 0)
		request->exec_flags |= EXEC_FLAG_ENFORCE_NONDUMP;
}

int
prepare_binprm(binprm *request)
{
	const cred *old = current_cred();
	request->new_cred->eff_uid = old->eff_uid;
	request->new_cred->eff_gid = old->eff_gid;
	setid_apply(request);
	if (const int err = capabilities_compute(request))
		return err;
	request->creds_prepared = 1;
	memset(request->header, 0, BINPRM_BUF_SIZE);
	return int(kernel_read(request->file, 0, request->header, BINPRM_BUF_SIZE));
}

} // namespace kernel
