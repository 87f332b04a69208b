// The system calls of identities, groups, capabilities, tracing, namespaces and
// personality, as the system-call table names them.
#pragma once

#include <kernel/types.h>
#include <kernel/user_ptr.h>

namespace kernel {

struct cap_user_header;
struct cap_user_data;

long sys_getgroups(int size, user_ptr<u32> list);
long sys_setgroups(int size, user_ptr<const u32> list);
long sys_capget(user_ptr<cap_user_header> header, user_ptr<cap_user_data> data);
long sys_capset(user_ptr<cap_user_header> header, user_ptr<const cap_user_data> data);

long sys_setuid(u32 uid);
long sys_setgid(u32 gid);
long sys_setreuid(u32 ruid, u32 euid);
long sys_setregid(u32 rgid, u32 egid);
long sys_setresuid(u32 ruid, u32 euid, u32 suid);
long sys_setresgid(u32 rgid, u32 egid, u32 sgid);
long sys_getresuid(user_ptr<u32> ruid, user_ptr<u32> euid, user_ptr<u32> suid);
long sys_getresgid(user_ptr<u32> rgid, user_ptr<u32> egid, user_ptr<u32> sgid);
long sys_setfsuid(u32 uid);
long sys_setfsgid(u32 gid);
long sys_getuid();
long sys_geteuid();
long sys_getgid();
long sys_getegid();

long sys_ptrace(long request, long pid, u32 addr, u32 data);
long sys_personality(u32 personality);

// Takes the account of new_cred's real uid and notes whether it is over the caller's
// process limit (TF_NPROC_EXCEEDED). 0 or -EAGAIN.
[[nodiscard]] int set_user_account(struct cred *new_cred);

} // namespace kernel
