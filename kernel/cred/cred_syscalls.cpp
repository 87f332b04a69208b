// The identity system calls: the set*uid and set*gid families, their get* halves and
// set_user_account. Each change prepares a copy of the caller's credentials, checks it
// against the old ones and the capability model, and commits it; any error abandons the
// copy, so credentials are never changed in part.
#include <kernel/cred/capability.h>
#include <kernel/cred/cred.h>
#include <kernel/cred/cred_syscalls.h>
#include <kernel/errno.h>
#include <kernel/sched/sched.h>
#include <kernel/uaccess/uaccess.h>
#include <uapi/capability.h>

namespace kernel {

namespace {

// Lets a task change or read its user and group ids. The setters work on a copy from
// prepare_creds() while the installed record, old, supplies the ids and capabilities that decide
// what is allowed. The uid calls then pass through cap_task_fix_setuid(), which adjusts
// capabilities to the new ids, while the gid calls commit directly. After prepare_creds()
// succeeds, each path must end in commit_creds() or abort_creds(), or the copy leaks.
constexpr u32 INVALID_ID = 0xffffffff;
constexpr unsigned rlimit_nproc = 8;

bool
set_id_capable(int cap)
{
	// Asks about the installed credentials, not the copy being prepared, so ids already written to
	// the copy have no influence on the answer.
	return ns_capable(current_cred()->user_namespace, cap);
}

// An id without a mapping reads as the overflow id.
u32
id_for_user(u32 id, u32 overflow)
{
	return id == INVALID_ID ? overflow : id;
}

// Commits new_cred after the uid fix-up of kind, or abandons it on an error.
long
uid_change_finish(cred *new_cred, const cred *old, int kind)
{
	// The fix-up compares the new ids with the old ones, so it must run after all ids are set. It
	// must also precede the commit, which drops the task's references on old.
	int err = cap_task_fix_setuid(new_cred, old, kind);
	if (err) {
		abort_creds(new_cred);
		return err;
	}
	return commit_creds(new_cred);
}

// Returns err unchanged, so a caller can drop the copy and leave in a single statement.
long
abandon(cred *new_cred, long err)
{
	abort_creds(new_cred);
	return err;
}

bool
is_one_of(u32 id, u32 a, u32 b, u32 c)
{
	return id == a || id == b || id == c;
}

} // namespace

// Moves the record to the account of its real uid, so real_uid must be set first. A failed
// allocation leaves the record with its old account, which abort_creds() can then release as
// usual.
int
set_user_account(cred *new_cred)
{
	uid_account *account = alloc_uid_account(new_cred->real_uid);
	if (!account)
		return -EAGAIN;
	task_struct *task = get_current();
	if (task) {
		// Reaching the process limit only marks the task and does not fail the call. This task is
		// not counted yet, as commit_creds() moves the count later: with a limit of 10, an account
		// with 10 processes sets the flag and one with 9 clears it. Root's account is exempt.
		if (u32(atomic_read(&account->processes)) >= current_rlimit(rlimit_nproc) &&
		    account != &root_account)
			task->task_flags |= TF_NPROC_EXCEEDED;
		else
			task->task_flags &= ~TF_NPROC_EXCEEDED;
	}
	put_uid_account(new_cred->account);
	new_cred->account = account;
	return 0;
}

// With CAP_SETUID the real, saved, effective and file system uids all become uid. Without it only
// the last two move, and only to the real or saved uid: with real 1000 and saved 0, setuid(0)
// gives effective 0 and leaves real at 1000.
long
sys_setuid(u32 uid)
{
	if (uid == INVALID_ID)
		return -EINVAL;
	cred *new_cred = prepare_creds();
	if (!new_cred)
		return -ENOMEM;
	const cred *old = current_cred();
	if (set_id_capable(CAP_SETUID)) {
		new_cred->saved_uid = uid;
		// The account follows the real uid, so it is looked up only when that uid changes.
		if (uid != old->real_uid) {
			new_cred->real_uid = uid;
			if (int err = set_user_account(new_cred))
				return abandon(new_cred, err);
		}
	} else if (uid != old->real_uid && uid != old->saved_uid) {
		return abandon(new_cred, -EPERM);
	}
	new_cred->eff_uid = new_cred->fs_uid = uid;
	return uid_change_finish(new_cred, old, LSM_SETID_ID);
}

long
sys_setgid(u32 gid)
{
	if (gid == INVALID_ID)
		return -EINVAL;
	cred *new_cred = prepare_creds();
	if (!new_cred)
		return -ENOMEM;
	const cred *old = current_cred();
	// The privileged case sets all four gids; otherwise the real and saved gids stay, and gid has
	// to be one of them.
	if (set_id_capable(CAP_SETGID))
		new_cred->real_gid = new_cred->saved_gid = gid;
	else if (gid != old->real_gid && gid != old->saved_gid)
		return abandon(new_cred, -EPERM);
	new_cred->eff_gid = new_cred->fs_gid = gid;
	return commit_creds(new_cred);
}

// INVALID_ID leaves an id as it is. Without the capability, ruid may be the old real or effective
// uid but not the saved one, while euid may be any of the three.
long
sys_setreuid(u32 ruid, u32 euid)
{
	cred *new_cred = prepare_creds();
	if (!new_cred)
		return -ENOMEM;
	const cred *old = current_cred();
	const bool privileged = set_id_capable(CAP_SETUID);
	if (ruid != INVALID_ID) {
		if (old->real_uid != ruid && old->eff_uid != ruid && !privileged)
			return abandon(new_cred, -EPERM);
		new_cred->real_uid = ruid;
	}
	if (euid != INVALID_ID) {
		if (!is_one_of(euid, old->real_uid, old->eff_uid, old->saved_uid) && !privileged)
			return abandon(new_cred, -EPERM);
		new_cred->eff_uid = euid;
	}
	// Done after both permission checks, so a refused call does not touch any account.
	if (new_cred->real_uid != old->real_uid)
		if (int err = set_user_account(new_cred))
			return abandon(new_cred, err);
	// The saved uid follows the effective one if a real uid was given, or if the effective uid was
	// set to something other than the old real uid. From real 1000, effective 0 and saved 0,
	// setreuid(-1, 1000) keeps saved at 0 and the task can return to it, whereas setreuid(1000,
	// 1000) makes saved 1000.
	if (ruid != INVALID_ID || (euid != INVALID_ID && euid != old->real_uid))
		new_cred->saved_uid = new_cred->eff_uid;
	new_cred->fs_uid = new_cred->eff_uid;
	return uid_change_finish(new_cred, old, LSM_SETID_RE);
}

long
sys_setregid(u32 rgid, u32 egid)
{
	cred *new_cred = prepare_creds();
	if (!new_cred)
		return -ENOMEM;
	const cred *old = current_cred();
	const bool privileged = set_id_capable(CAP_SETGID);
	if (rgid != INVALID_ID) {
		if (old->real_gid != rgid && old->eff_gid != rgid && !privileged)
			return abandon(new_cred, -EPERM);
		new_cred->real_gid = rgid;
	}
	if (egid != INVALID_ID) {
		if (!is_one_of(egid, old->real_gid, old->eff_gid, old->saved_gid) && !privileged)
			return abandon(new_cred, -EPERM);
		new_cred->eff_gid = egid;
	}
	// The same rule as for the saved uid in sys_setreuid(), measured against the old real gid.
	if (rgid != INVALID_ID || (egid != INVALID_ID && egid != old->real_gid))
		new_cred->saved_gid = new_cred->eff_gid;
	new_cred->fs_gid = new_cred->eff_gid;
	return commit_creds(new_cred);
}

long
sys_setresuid(u32 ruid, u32 euid, u32 suid)
{
	cred *new_cred = prepare_creds();
	if (!new_cred)
		return -ENOMEM;
	const cred *old = current_cred();
	// The ids are checked against the old record before any is written, so they may trade places
	// freely: an unprivileged caller can swap its real and effective uids in one call.
	if (!set_id_capable(CAP_SETUID)) {
		const u32 given[] = {ruid, euid, suid};
		for (u32 id : given)
			if (id != INVALID_ID &&
			    !is_one_of(id, old->real_uid, old->eff_uid, old->saved_uid))
				return abandon(new_cred, -EPERM);
	}
	if (ruid != INVALID_ID) {
		new_cred->real_uid = ruid;
		if (ruid != old->real_uid)
			if (int err = set_user_account(new_cred))
				return abandon(new_cred, err);
	}
	if (euid != INVALID_ID)
		new_cred->eff_uid = euid;
	// Unlike in sys_setreuid(), the saved uid changes only when the caller names it.
	if (suid != INVALID_ID)
		new_cred->saved_uid = suid;
	new_cred->fs_uid = new_cred->eff_uid;
	return uid_change_finish(new_cred, old, LSM_SETID_RES);
}

long
sys_setresgid(u32 rgid, u32 egid, u32 sgid)
{
	cred *new_cred = prepare_creds();
	if (!new_cred)
		return -ENOMEM;
	const cred *old = current_cred();
	if (!set_id_capable(CAP_SETGID)) {
		const u32 given[] = {rgid, egid, sgid};
		for (u32 id : given)
			if (id != INVALID_ID &&
			    !is_one_of(id, old->real_gid, old->eff_gid, old->saved_gid))
				return abandon(new_cred, -EPERM);
	}
	if (rgid != INVALID_ID)
		new_cred->real_gid = rgid;
	if (egid != INVALID_ID)
		new_cred->eff_gid = egid;
	if (sgid != INVALID_ID)
		new_cred->saved_gid = sgid;
	new_cred->fs_gid = new_cred->eff_gid;
	return commit_creds(new_cred);
}

long
sys_getresuid(user_ptr<u32> ruid, user_ptr<u32> euid, user_ptr<u32> suid)
{
	const cred *c = current_cred();
	// The writes stop at the first fault, so ids before it may already have reached the caller
	// when -EFAULT is returned.
	if (put_user(id_for_user(c->real_uid, OVERFLOW_UID), ruid) ||
	    put_user(id_for_user(c->eff_uid, OVERFLOW_UID), euid) ||
	    put_user(id_for_user(c->saved_uid, OVERFLOW_UID), suid))
		return -EFAULT;
	return 0;
}

long
sys_getresgid(user_ptr<u32> rgid, user_ptr<u32> egid, user_ptr<u32> sgid)
{
	const cred *c = current_cred();
	if (put_user(id_for_user(c->real_gid, OVERFLOW_GID), rgid) ||
	    put_user(id_for_user(c->eff_gid, OVERFLOW_GID), egid) ||
	    put_user(id_for_user(c->saved_gid, OVERFLOW_GID), sgid))
		return -EFAULT;
	return 0;
}

// Returns the previous fs uid whether or not the change was made, so errors are not reported. A
// caller can find out by calling again with INVALID_ID, which changes nothing and returns the
// current value.
long
sys_setfsuid(u32 uid)
{
	const cred *old = current_cred();
	const u32 old_fsuid = old->fs_uid;
	if (uid == INVALID_ID || uid == old_fsuid)
		return old_fsuid;
	if (!is_one_of(uid, old->real_uid, old->eff_uid, old->saved_uid) &&
	    !set_id_capable(CAP_SETUID))
		return old_fsuid;
	cred *new_cred = prepare_creds();
	if (!new_cred)
		return old_fsuid;
	new_cred->fs_uid = uid;
	// A refusal by the fix-up is swallowed as well; the copy is dropped and the old id returned.
	if (cap_task_fix_setuid(new_cred, old, LSM_SETID_FS))
		abort_creds(new_cred);
	else
		(void)commit_creds(new_cred);
	return old_fsuid;
}

long
sys_setfsgid(u32 gid)
{
	const cred *old = current_cred();
	const u32 old_fsgid = old->fs_gid;
	if (gid == INVALID_ID || gid == old_fsgid)
		return old_fsgid;
	// The check comes before the copy is made, so a refused call has nothing to abandon.
	if (!is_one_of(gid, old->real_gid, old->eff_gid, old->saved_gid) &&
	    !set_id_capable(CAP_SETGID))
		return old_fsgid;
	cred *new_cred = prepare_creds();
	if (!new_cred)
		return old_fsgid;
	new_cred->fs_gid = gid;
	(void)commit_creds(new_cred);
	return old_fsgid;
}

long sys_getuid() { return id_for_user(current_cred()->real_uid, OVERFLOW_UID); }
long sys_geteuid() { return id_for_user(current_cred()->eff_uid, OVERFLOW_UID); }
long sys_getgid() { return id_for_user(current_cred()->real_gid, OVERFLOW_GID); }
long sys_getegid() { return id_for_user(current_cred()->eff_gid, OVERFLOW_GID); }

} // namespace kernel
