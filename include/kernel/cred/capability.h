// Capability checks and the POSIX capability model. Privilege is decided only by the
// capability sets of the credentials; there is no pluggable security module, so callers ask
// these functions directly. The auditing tests (capable, ns_capable) mark the current task
// TF_SUPERPRIV when they grant.
//
// This header is also compiled into host tests of the library: it must stay free of asm/.
#pragma once

#include <kernel/sched/task_state.h>
#include <kernel/types.h>
#include <kernel/uaccess/user_ptr.h>
#include <uapi/capability.h>

namespace kernel {

struct cred;
struct kernel_cap_t;
struct user_namespace;
struct inode;
struct dentry;
struct mm_struct;

constexpr u32 CAP_HIGH_WORD_MASK = 0x3f;	// capabilities 32-37

// Kinds of user-id change for cap_task_fix_setuid.
constexpr int LSM_SETID_ID = 1;
constexpr int LSM_SETID_RE = 2;
constexpr int LSM_SETID_RES = 4;
constexpr int LSM_SETID_FS = 8;

// Tracing access modes.
constexpr u32 PTRACE_MODE_READ = 0x1;
constexpr u32 PTRACE_MODE_ATTACH = 0x2;
constexpr u32 PTRACE_MODE_NOAUDIT = 0x4;
constexpr u32 PTRACE_MODE_FSCREDS = 0x8;
constexpr u32 PTRACE_MODE_REALCREDS = 0x10;

// File capabilities ("no_file_caps" clears it).
extern int file_caps_enabled;

// Tests of the current task (ns_capable panics for a number above CAP_LAST_CAP).
[[nodiscard]] bool ns_capable(user_namespace *ns, int cap);
[[nodiscard]] bool capable(int cap);
[[nodiscard]] bool capable_wrt_inode_uidgid(const inode *node, int cap);
// Tests of another task's objective credentials; none marks the task.
[[nodiscard]] bool task_has_ns_capability(task_struct *task, user_namespace *ns, int cap);
[[nodiscard]] bool task_has_ns_capability_noaudit(task_struct *task, user_namespace *ns, int cap);
// Whether the task holds the capability in the initial user namespace; writes no audit record.
bool task_has_capability_noaudit(task_struct *task, int cap);

// The capability model (security/commoncap).
[[nodiscard]] int cap_has_capability(const cred *c, user_namespace *ns, int cap, bool audit);
[[nodiscard]] int cap_capget(task_struct *task, kernel_cap_t *effective, kernel_cap_t *inheritable,
			     kernel_cap_t *permitted);
// The capset rule; stores the sets in new_cred when allowed, else -EPERM.
[[nodiscard]] int cap_capset(cred *new_cred, const cred *old, const kernel_cap_t *effective,
			     const kernel_cap_t *inheritable, const kernel_cap_t *permitted);
[[nodiscard]] int cap_time_set_check();
[[nodiscard]] int cap_ptrace_access_check(task_struct *child, u32 mode);
[[nodiscard]] int cap_ptrace_traceme(task_struct *parent);
[[nodiscard]] int cap_task_setnice(task_struct *task);
[[nodiscard]] int cap_xattr_set_check(dentry *d, const char *name);
[[nodiscard]] int cap_xattr_remove_check(dentry *d, const char *name);
[[nodiscard]] int cap_task_fix_setuid(cred *new_cred, const cred *old, int kind);
// The capability options of prctl; -ENOSYS for every other option.
[[nodiscard]] long cap_task_prctl(int option, u32 arg2, u32 arg3, u32 arg4, u32 arg5);
[[nodiscard]] int cap_vm_commit_check(mm_struct *mm, long pages);
[[nodiscard]] int cap_mmap_low_addr_check(unsigned long address);
// The "mmap_min_addr" sysctl entry's handler: writes need CAP_SYS_RAWIO.
struct sysctl_table;
[[nodiscard]] int mmap_min_addr_handler(const sysctl_table *table, int write, user_ptr<void> buffer,
					size_t *lenp, s64 *ppos);

// The "security.capability" attribute as exec reads it.
constexpr u32 VFS_CAP_REVISION_MASK = 0xff000000;
constexpr u32 VFS_CAP_REVISION_1 = 0x01000000;
constexpr u32 VFS_CAP_REVISION_2 = 0x02000000;
constexpr u32 VFS_CAP_FLAGS_EFFECTIVE = 0x1;
constexpr unsigned XATTR_CAPS_SZ_1 = 12;
constexpr unsigned XATTR_CAPS_SZ_2 = 20;
constexpr const char *XATTR_NAME_CAPS = "security.capability";

struct file_caps {
	u32 permitted[2];
	u32 inheritable[2];
	bool effective;
	bool present;		// the revision was not 0
};

// Parses an attribute value of size bytes: 0, or -EINVAL for a bad size or revision.
[[nodiscard]] int file_caps_parse(const void *value, size_t size, file_caps *caps);

// What exec knows of the program for the credential computation.
struct exec_cred_request {
	const char *filename;
	const void *attr;		// the "security.capability" value exec read
	int attr_size;			// its size, or the read's error (-ENODATA: none)
	bool nosuid_mount;		// the file lies on a mount marked no-setuid
	u32 unsafe;			// why the exec is unsafe (0x4: a capable tracer; 0x8: no new privileges)
	bool cap_effective;		// out: the program runs with its effective set raised
	bool clear_unsafe_personality;	// out: drop the personality bits unsafe for setuid
};

// Computes new_cred for the exec from old (the caller's): 0 or a negative error.
[[nodiscard]] int cap_exec_creds(exec_cred_request *request, cred *new_cred, const cred *old);
// Whether the auxiliary vector must mark the exec as secure.
[[nodiscard]] bool cap_secure_exec(const exec_cred_request *request, const cred *c);

} // namespace kernel
