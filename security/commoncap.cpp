// The POSIX capability model: the effective-set test, the capset rule, the fix-ups of a
// user-id change, the capability options of prctl, the tracing and priority checks, the
// attribute checks, and the credentials of a program being executed (file capabilities and
// the setuid-root emulation). Credentials are read without locks: they are immutable once
// committed.
#include <kernel/cred/capability.h>
#include <kernel/cred/cred.h>
#include <kernel/errno.h>
#include <kernel/init/init_options.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/mm/mm.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/sched.h>
#include <kernel/sysctl/sysctl.h>
#include <lib/compiler.h>
#include <lib/string.h>
#include <uapi/capability.h>

namespace kernel {

// Answers whether a task may do something from the capability sets in its credentials, and
// computes new sets when ids change or a program starts. The checks compare two-word bit sets
// through small helpers and return 0 or a negative errno. cap_capset, cap_task_fix_setuid and
// cap_exec_creds write into a record the caller passes in, while the prctl options copy and commit
// the current one themselves. On exec, file_caps_parse feeds cap_exec_creds, whose results
// cap_secure_exec reads, so that order matters.
int file_caps_enabled = 1;

namespace {

// The file-system group: capabilities 0-4, 9, 27 and 32, dropped when the fs uid leaves 0.
constexpr kernel_cap_t fs_caps = {{0x0800021f, 0x1}};
constexpr kernel_cap_t empty_caps = {{0, 0}};

// Capability 34 is bit 2 of word 1. The caller must keep cap within 0 to 63, as a set has two
// words.
bool
cap_raised(const kernel_cap_t &set, int cap)
{
	return set.cap[cap / 32] >> (cap % 32) & 1;
}

void
cap_lower(kernel_cap_t &set, int cap)
{
	set.cap[cap / 32] &= ~(1u << (cap % 32));
}

// Whatever is left of a after removing b decides: 0x5 against 0x7 leaves 0 and is a subset, 0x9
// against 0x7 leaves 0x8 and is not.
bool
cap_issubset(const kernel_cap_t &a, const kernel_cap_t &b)
{
	return !(a.cap[0] & ~b.cap[0]) && !(a.cap[1] & ~b.cap[1]);
}

bool
cap_isclear(const kernel_cap_t &a)
{
	return !a.cap[0] && !a.cap[1];
}

kernel_cap_t
cap_combine(const kernel_cap_t &a, const kernel_cap_t &b)
{
	return {{a.cap[0] | b.cap[0], a.cap[1] | b.cap[1]}};
}

kernel_cap_t
cap_intersect(const kernel_cap_t &a, const kernel_cap_t &b)
{
	return {{a.cap[0] & b.cap[0], a.cap[1] & b.cap[1]}};
}

kernel_cap_t
cap_drop(const kernel_cap_t &a, const kernel_cap_t &b)
{
	return {{a.cap[0] & ~b.cap[0], a.cap[1] & ~b.cap[1]}};
}

// A task without objective credentials is judged by boot_cred. Callers take the RCU read lock
// first and finish with the record before releasing it.
const cred *
objective_cred_of(task_struct *task)
{
	return task->objective_cred ? task->objective_cred : &boot_cred;
}

// Changes one field of the current credentials through a committed copy.
template <typename Change>
long
commit_change(Change change)
{
	cred *new_cred = prepare_creds();
	if (!new_cred)
		return -ENOMEM;
	change(new_cred);
	return commit_creds(new_cred);
}

// The fix-up for ids 1, 2 and 4: leaving root drops the privileges root had.
void
fix_setuid_ids(cred *new_cred, const cred *old)
{
	// One zero among the three ids still counts as root: going from 0,0,0 to 0,1,0 keeps the
	// permitted set, going to 1,1,1 loses it.
	const bool was_root = old->real_uid == 0 || old->eff_uid == 0 || old->saved_uid == 0;
	const bool is_root = new_cred->real_uid == 0 || new_cred->eff_uid == 0 ||
			     new_cred->saved_uid == 0;
	// SECBIT_KEEP_CAPS saves the permitted set, but the step below still empties the effective set
	// when the effective uid leaves 0.
	if (was_root && !is_root && !(old->secure_bits & SECBIT_KEEP_CAPS)) {
		new_cred->caps_permitted = empty_caps;
		new_cred->caps_effective = empty_caps;
	}
	if (old->eff_uid == 0 && new_cred->eff_uid != 0)
		new_cred->caps_effective = empty_caps;
	// Regaining effective uid 0 refills the effective set from the permitted set that is left, so
	// a temporary drop can be undone.
	if (old->eff_uid != 0 && new_cred->eff_uid == 0)
		new_cred->caps_effective = new_cred->caps_permitted;
}

} // namespace

// "no_file_caps": programs gain nothing from their "security.capability" attribute.
__init static int
no_file_caps_option(char *)
{
	// With the flag at 0, cap_exec_creds skips the attribute entirely, so even a malformed one
	// cannot fail an exec.
	file_caps_enabled = 0;
	return 1;
}
boot_option_register(no_file_caps, "no_file_caps", no_file_caps_option);

// Returns 0 when the capability is held, so a caller testing the result as a truth value is
// testing for refusal.
int
cap_has_capability(const cred *c, user_namespace *ns, int cap, bool)
{
	// Only the initial user namespace exists: every namespace walk ends at once in the
	// credentials' own, where the effective set decides.
	if (ns != c->user_namespace && ns != &init_user_ns)
		return -EPERM;
	return cap_raised(c->caps_effective, cap) ? 0 : -EPERM;
}

int
cap_capget(task_struct *task, kernel_cap_t *effective, kernel_cap_t *inheritable,
	   kernel_cap_t *permitted)
{
	rcu_read_lock();
	const cred *c = task ? objective_cred_of(task) : current_cred();
	*effective = c->caps_effective;
	*inheritable = c->caps_inheritable;
	*permitted = c->caps_permitted;
	rcu_read_unlock();
	return 0;
}

int
cap_capset(cred *new_cred, const cred *old, const kernel_cap_t *effective,
	   const kernel_cap_t *inheritable, const kernel_cap_t *permitted)
{
	// Making a capability outside the old permitted set inheritable takes CAP_SETPCAP, and the
	// next rule still holds it to the bounding set.
	if (!cap_issubset(*inheritable, cap_combine(old->caps_inheritable, old->caps_permitted)) &&
	    cap_has_capability(old, old->user_namespace, CAP_SETPCAP, true))
		return -EPERM;
	if (!cap_issubset(*inheritable, cap_combine(old->caps_inheritable, old->caps_bounding)))
		return -EPERM;
	if (!cap_issubset(*permitted, old->caps_permitted))
		return -EPERM;
	// The effective set is held to the requested permitted set, not the old one, so lowering
	// permitted forces effective down with it.
	if (!cap_issubset(*effective, *permitted))
		return -EPERM;
	new_cred->caps_effective = *effective;
	new_cred->caps_inheritable = *inheritable;
	new_cred->caps_permitted = *permitted;
	return 0;
}

int
cap_time_set_check()
{
	return capable(CAP_SYS_TIME) ? 0 : -EPERM;
}

int
cap_ptrace_access_check(task_struct *child, u32 mode)
{
	rcu_read_lock();
	const cred *caller = current_cred();
	const cred *target = objective_cred_of(child);
	const kernel_cap_t &mine =
		(mode & PTRACE_MODE_FSCREDS) ? caller->caps_effective : caller->caps_permitted;
	int result = 0;
	// Within one namespace, a target with no capability beyond the caller's chosen set passes;
	// otherwise CAP_SYS_PTRACE decides.
	if (caller->user_namespace != target->user_namespace ||
	    !cap_issubset(target->caps_permitted, mine))
		result = ns_capable(target->user_namespace, CAP_SYS_PTRACE) ? 0 : -EPERM;
	rcu_read_unlock();
	return result;
}

// The roles are reversed from cap_ptrace_access_check: the current task is the one to be traced,
// so the capability is looked up on the parent.
int
cap_ptrace_traceme(task_struct *parent)
{
	rcu_read_lock();
	const cred *tracer = objective_cred_of(parent);
	const cred *me = current_cred();
	int result = 0;
	if (tracer->user_namespace != me->user_namespace ||
	    !cap_issubset(me->caps_permitted, tracer->caps_permitted))
		result = task_has_ns_capability(parent, me->user_namespace, CAP_SYS_PTRACE) ? 0
											   : -EPERM;
	rcu_read_unlock();
	return result;
}

int
cap_task_setnice(task_struct *task)
{
	rcu_read_lock();
	const cred *target = objective_cred_of(task);
	int result = 0;
	if (!cap_issubset(target->caps_permitted, current_cred()->caps_permitted))
		result = ns_capable(target->user_namespace, CAP_SYS_NICE) ? 0 : -EPERM;
	rcu_read_unlock();
	return result;
}

int
cap_xattr_set_check(dentry *, const char *name)
{
	// The exact name is tested first because it also starts with "security." and would otherwise
	// ask for CAP_SYS_ADMIN.
	if (!strcmp(name, XATTR_NAME_CAPS))
		return capable(CAP_SETFCAP) ? 0 : -EPERM;
	if (!strncmp(name, "security.", 9))
		return capable(CAP_SYS_ADMIN) ? 0 : -EPERM;
	return 0;
}

int
cap_xattr_remove_check(dentry *d, const char *name)
{
	return cap_xattr_set_check(d, name);
}

int
cap_task_fix_setuid(cred *new_cred, const cred *old, int kind)
{
	switch (kind) {
	case LSM_SETID_ID:
	case LSM_SETID_RE:
	case LSM_SETID_RES:
		if (!(old->secure_bits & SECBIT_NO_SETUID_FIXUP))
			fix_setuid_ids(new_cred, old);
		return 0;
	case LSM_SETID_FS:
		if (old->secure_bits & SECBIT_NO_SETUID_FIXUP)
			return 0;
		// Only the effective set changes, so the permitted set still holds what a return to fs uid
		// 0 gives back. A low word of 0xffffffff becomes 0xf7fffde0.
		if (old->fs_uid == 0 && new_cred->fs_uid != 0)
			new_cred->caps_effective = cap_drop(new_cred->caps_effective, fs_caps);
		if (old->fs_uid != 0 && new_cred->fs_uid == 0)
			new_cred->caps_effective =
				cap_combine(new_cred->caps_effective,
					    cap_intersect(fs_caps, new_cred->caps_permitted));
		return 0;
	default:
		return -EINVAL;
	}
}

long
cap_task_prctl(int option, u32 arg2, u32, u32, u32)
{
	const cred *old = current_cred();
	switch (option) {
	case PR_GET_KEEPCAPS:
		return (old->secure_bits & SECBIT_KEEP_CAPS) ? 1 : 0;
	case PR_SET_KEEPCAPS:
		if (arg2 > 1)
			return -EINVAL;
		if (old->secure_bits & SECBIT_KEEP_CAPS_LOCKED)
			return -EPERM;
		return commit_change([arg2](cred *c) {
			if (arg2)
				c->secure_bits |= SECBIT_KEEP_CAPS;
			else
				c->secure_bits &= ~SECBIT_KEEP_CAPS;
		});
	case PR_CAPBSET_READ:
		// Comparing as unsigned before the cast keeps the value a valid index into the two-word
		// set.
		if (arg2 > u32(CAP_LAST_CAP))
			return -EINVAL;
		return cap_raised(old->caps_bounding, int(arg2)) ? 1 : 0;
	case PR_CAPBSET_DROP:
		if (!capable(CAP_SETPCAP))
			return -EPERM;
		if (arg2 > u32(CAP_LAST_CAP))
			return -EINVAL;
		// The permitted and effective sets keep the capability; the drop counts later, when
		// cap_capset and cap_exec_creds consult the bounding set.
		return commit_change([arg2](cred *c) { cap_lower(c->caps_bounding, int(arg2)); });
	case PR_GET_SECUREBITS:
		return long(old->secure_bits);
	case PR_SET_SECUREBITS: {
		// A lock sits one bit above the flag it freezes, so the shift turns the set locks into a
		// mask of frozen flags: 0x20 yields 0x10.
		const u32 locked_bits = (old->secure_bits & SECURE_ALL_LOCKS) >> 1;
		if (((old->secure_bits ^ arg2) & locked_bits) ||	// a locked bit would change
		    ((old->secure_bits & ~arg2) & SECURE_ALL_LOCKS) ||	// a lock would be cleared
		    (arg2 & ~(SECURE_ALL_LOCKS | SECURE_ALL_BITS)) ||
		    cap_has_capability(old, old->user_namespace, CAP_SETPCAP, true))
			return -EPERM;
		return commit_change([arg2](cred *c) { c->secure_bits = arg2; });
	}
	default:
		return -ENOSYS;
	}
}

int
cap_vm_commit_check(mm_struct *mm, long pages)
{
	// Lacking CAP_SYS_ADMIN is no error here; the answer is only passed on to vm_commit_charge.
	const bool admin = cap_has_capability(current_cred(), &init_user_ns, CAP_SYS_ADMIN,
					      false) == 0;
	return vm_commit_charge(mm, pages, admin);
}

int
cap_mmap_low_addr_check(unsigned long address)
{
	if (address < mmap_min_addr && !capable(CAP_SYS_RAWIO))
		return -EPERM;
	return 0;
}

// "vm.mmap_min_addr": only a holder of CAP_SYS_RAWIO may move the lowest mappable address.
int
mmap_min_addr_handler(const sysctl_table *table, int write, user_ptr<void> buffer, size_t *lenp,
		      s64 *ppos)
{
	if (write && !capable(CAP_SYS_RAWIO))
		return -EPERM;
	return proc_doulongvec_minmax(table, write, buffer, lenp, ppos);
}

int
file_caps_parse(const void *value, size_t size, file_caps *caps)
{
	if (size < 4)
		return -EINVAL;
	u32 words[5] = {};
	// A value longer than the array is cut to fit here and then refused by the exact size checks
	// below.
	memcpy(words, value, size < sizeof(words) ? size : sizeof(words));
	const u32 magic = words[0];
	unsigned pairs;
	switch (magic & VFS_CAP_REVISION_MASK) {
	case VFS_CAP_REVISION_1:
		if (size != XATTR_CAPS_SZ_1)
			return -EINVAL;
		pairs = 1;
		break;
	case VFS_CAP_REVISION_2:
		if (size != XATTR_CAPS_SZ_2)
			return -EINVAL;
		pairs = 2;
		break;
	default:
		return -EINVAL;
	}
	*caps = {};
	caps->effective = magic & VFS_CAP_FLAGS_EFFECTIVE;
	caps->present = true;
	// Pairs of permitted and inheritable words follow the magic word, so pair 1 is words 3 and 4.
	// Revision 1 has one pair and leaves the high words 0.
	for (unsigned i = 0; i < pairs; i++) {
		caps->permitted[i] = words[1 + 2 * i];
		caps->inheritable[i] = words[2 + 2 * i];
	}
	// Bits above the last capability are dropped, so 0xff becomes 0x3f. Left in, they would count
	// as file capabilities in the subset test of cap_exec_creds.
	caps->permitted[1] &= CAP_HIGH_WORD_MASK;
	caps->inheritable[1] &= CAP_HIGH_WORD_MASK;
	return 0;
}

int
cap_exec_creds(exec_cred_request *request, cred *new_cred, const cred *old)
{
	bool effective = false;
	bool has_caps = false;
	// Starting from empty means that a non-root program without an attribute ends with no
	// capabilities, whatever the caller had.
	new_cred->caps_permitted = empty_caps;
	request->cap_effective = false;

	if (file_caps_enabled && !request->nosuid_mount) {
		file_caps fc;
		// attr_size is either the attribute's length or a negative errno. A missing attribute, or
		// a lack of support for them, does not fail the exec.
		int err = request->attr_size;
		if (err >= 0)
			err = file_caps_parse(request->attr, size_t(request->attr_size), &fc);
		if (err == -EOPNOTSUPP)
			err = -ENODATA;
		if (err == -EINVAL)
			printk(KERN_NOTICE "%s: get_vfs_caps_from_disk returned %d for %s\n",
			       "get_file_caps", err, request->filename);
		if (err && err != -ENODATA)
			return err;
		if (!err) {
			effective = fc.effective;
			has_caps = fc.present;
			// The file's permitted bits are masked by the caller's bounding set, its inheritable
			// bits by the caller's inheritable set.
			for (unsigned i = 0; i < 2; i++)
				new_cred->caps_permitted.cap[i] =
					(old->caps_bounding.cap[i] & fc.permitted[i]) |
					(old->caps_inheritable.cap[i] & fc.inheritable[i]);
			const kernel_cap_t file_permitted = {{fc.permitted[0], fc.permitted[1]}};
			// With the effective flag, a program that cannot get all its permitted capabilities
			// does not start: 0x3000 with empty bounding and inheritable sets yields 0, hence
			// -EPERM.
			if (effective && !cap_issubset(file_permitted, new_cred->caps_permitted)) {
				new_cred->caps_permitted = empty_caps;
				return -EPERM;
			}
		}
	}

	if (!(old->secure_bits & SECBIT_NOROOT)) {
		// A non-root user running a setuid-root file that carries its own capabilities gets just
		// those, not the full root set.
		if (has_caps && new_cred->real_uid != 0 && new_cred->eff_uid == 0) {
			static bool warned;
			if (!warned) {
				warned = true;
				printk(KERN_INFO "warning: `%s' has both setuid-root and effective "
				       "capabilities. Therefore not raising all capabilities.\n",
				       request->filename);
			}
		} else if (new_cred->eff_uid == 0 || new_cred->real_uid == 0) {
			// Root by either id replaces the file's set with all that bounding and inheritable
			// hold, but only effective uid 0 forces it into effect.
			new_cred->caps_permitted =
				cap_combine(old->caps_bounding, old->caps_inheritable);
			if (new_cred->eff_uid == 0)
				effective = true;
		}
	}

	const bool gains = !cap_issubset(new_cred->caps_permitted, old->caps_permitted);
	if (gains)
		request->clear_unsafe_personality = true;

	// An id change or a gain under an unsafe flag other than 0x4 is cut back. The effective ids
	// revert unless CAP_SETUID is held and 0x8 is clear; the permitted set is limited to the old
	// one in either case.
	if ((new_cred->eff_uid != old->real_uid || new_cred->eff_gid != old->real_gid || gains) &&
	    (request->unsafe & ~0x4u)) {
		if (!ns_capable(new_cred->user_namespace, CAP_SETUID) || (request->unsafe & 0x8)) {
			new_cred->eff_uid = new_cred->real_uid;
			new_cred->eff_gid = new_cred->real_gid;
		}
		new_cred->caps_permitted =
			cap_intersect(new_cred->caps_permitted, old->caps_permitted);
	}

	// These assignments must follow the cut above, because they copy the final effective ids and
	// permitted set.
	new_cred->saved_uid = new_cred->fs_uid = new_cred->eff_uid;
	new_cred->saved_gid = new_cred->fs_gid = new_cred->eff_gid;
	new_cred->caps_effective = effective ? new_cred->caps_permitted : empty_caps;
	request->cap_effective = effective;
	new_cred->secure_bits &= ~SECBIT_KEEP_CAPS;
	return 0;
}

// Expects credentials finished by cap_exec_creds. Capabilities count only when the real uid is not
// 0; differing real and effective ids count for everyone.
bool
cap_secure_exec(const exec_cred_request *request, const cred *c)
{
	if (c->real_uid != 0 && (request->cap_effective || !cap_isclear(c->caps_permitted)))
		return true;
	return c->eff_uid != c->real_uid || c->eff_gid != c->real_gid;
}

} // namespace kernel
