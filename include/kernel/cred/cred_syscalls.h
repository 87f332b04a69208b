// The system calls of identities, groups, capabilities, tracing, namespaces and
// personality, as the system-call table names them.
#pragma once

#include <kernel/types.h>
#include <kernel/uaccess/user_ptr.h>

namespace kernel {

struct cap_user_header;
struct cap_user_data;

[[nodiscard]] long sys_getgroups(int size, user_ptr<u32> list);
[[nodiscard]] long sys_setgroups(int size, user_ptr<const u32> list);
[[nodiscard]] long sys_capget(user_ptr<cap_user_header> header, user_ptr<cap_user_data> data);
[[nodiscard]] long sys_capset(user_ptr<cap_user_header> header, user_ptr<const cap_user_data> data);

[[nodiscard]] long sys_setuid(u32 uid);
[[nodiscard]] long sys_setgid(u32 gid);
[[nodiscard]] long sys_setreuid(u32 ruid, u32 euid);
[[nodiscard]] long sys_setregid(u32 rgid, u32 egid);
[[nodiscard]] long sys_setresuid(u32 ruid, u32 euid, u32 suid);
[[nodiscard]] long sys_setresgid(u32 rgid, u32 egid, u32 sgid);
[[nodiscard]] long sys_getresuid(user_ptr<u32> ruid, user_ptr<u32> euid, user_ptr<u32> suid);
[[nodiscard]] long sys_getresgid(user_ptr<u32> rgid, user_ptr<u32> egid, user_ptr<u32> sgid);
[[nodiscard]] long sys_setfsuid(u32 uid);
[[nodiscard]] long sys_setfsgid(u32 gid);
[[nodiscard]] long sys_getuid();
[[nodiscard]] long sys_geteuid();
[[nodiscard]] long sys_getgid();
[[nodiscard]] long sys_getegid();

[[nodiscard]] long sys_ptrace(long request, long pid, u32 addr, u32 data);
[[nodiscard]] long sys_personality(u32 personality);

// Takes the account of new_cred's real uid and notes whether it is over the caller's
// process limit (TF_NPROC_EXCEEDED). 0 or -EAGAIN.
[[nodiscard]] int set_user_account(struct cred *new_cred);

} // namespace kernel
