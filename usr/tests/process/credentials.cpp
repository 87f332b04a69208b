// Identities, groups, capabilities, personality and the ptrace error table as a program
// sees them. It starts as root with every capability, checks what root may do, then drops
// to uid 1000 and checks what it no longer may. One line per case and the closing count;
// the exit status is the number of failed cases.
#include <uapi/errno.h>
#include <uapi/capability.h>
#include <uapi/ptrace.h>
#include <uapi/sched.h>
#include <usr/check.h>
#include <usr/program.h>
#include <usr/print.h>
#include <usr/syscalls.h>

using namespace kernel;
using namespace usr;

namespace {

constexpr long no_such_pid = 77777;
const auto unmapped = reinterpret_cast<void *>(0x10000000);

void
as_root()
{
	check_eq("getuid_is_root", sys_getuid(), 0);
	check_eq("geteuid_is_root", sys_geteuid(), 0);
	check_eq("getegid_is_root", sys_getegid(), 0);

	cap_user_header header = {0x12345678, 0};
	check_eq("capget_probe_with_null_data_succeeds", sys_capget(&header, 0), 0);
	check_eq("capget_probe_reports_the_current_version", header.version, CAPABILITY_VERSION_3);
	cap_user_data data[2] = {};
	check_eq("capget_of_self", sys_capget(&header, data), 0);
	check("root_has_every_capability", data[0].effective == 0xffffffff && data[1].effective == 0x3f);
	header.pid = no_such_pid;
	check_eq("capset_of_another_process_is_refused", sys_capset(&header, data), -EPERM);
	check_eq("capget_of_an_unknown_process", sys_capget(&header, data), -ESRCH);

	u32 gids[] = {300, 7, 42, 9};
	check_eq("setgroups_as_root", sys_setgroups(4, gids), 0);
	u32 got[4] = {};
	check_eq("getgroups_counts_without_copying", sys_getgroups(0, 0), 4);
	check_eq("getgroups_into_too_small_a_list", sys_getgroups(3, got), -EINVAL);
	check("getgroups_returns_them_sorted",
	      sys_getgroups(4, got) == 4 && got[0] == 7 && got[1] == 9 && got[2] == 42 && got[3] == 300);
	check_eq("setgroups_of_65537_entries", sys_setgroups(65537, gids), -EINVAL);
	check_eq("setgroups_from_an_unmapped_address", sys_setgroups(2, unmapped), -EFAULT);

	// Only mount namespaces can be made; the other kinds are not built.
	const struct {
		const char *name;
		long flags, result;
	} unshares[] = {
		{"unshare_of_a_host_name_namespace", CLONE_NEWUTS, -EINVAL},
		{"unshare_of_an_ipc_namespace", CLONE_NEWIPC, -EINVAL},
		{"unshare_of_a_pid_namespace", CLONE_NEWPID, -EINVAL},
		{"unshare_of_a_network_namespace", CLONE_NEWNET, -EINVAL},
		{"unshare_of_a_user_namespace", CLONE_NEWUSER, -EINVAL},
		{"unshare_of_a_mount_namespace", CLONE_NEWNS, 0},
	};
	for (const auto &u : unshares)
		check_eq(u.name, sys_unshare(u.flags), u.result);

	check_eq("personality_query", sys_personality(0xffffffff), 0);
	check_eq("ptrace_of_an_unknown_process", sys_ptrace(PTRACE_PEEKDATA, no_such_pid, 0, 0), -ESRCH);
	check_eq("ptrace_attach_to_an_unknown_process", sys_ptrace(PTRACE_ATTACH, no_such_pid, 0, 0),
		 -ESRCH);
}

void
as_user()
{
	check_eq("setresuid_to_an_ordinary_user", sys_setresuid(1000, 1000, 1000), 0);
	u32 r = 0, e = 0, s = 0;
	check("getresuid_reports_the_new_ids",
	      sys_getresuid(&r, &e, &s) == 0 && r == 1000 && e == 1000 && s == 1000);
	check_eq("getresuid_to_an_unmapped_address", sys_getresuid(&r, unmapped, &s), -EFAULT);
	check_eq("setuid_back_to_root_is_refused", sys_setuid(0), -EPERM);
	check_eq("setreuid_to_root_is_refused", sys_setreuid(-1, 0), -EPERM);
	check_eq("setfsuid_to_root_keeps_the_old_value", sys_setfsuid(0), 1000);
	u32 gid = 5;
	check_eq("setgroups_without_cap_setgid", sys_setgroups(1, &gid), -EPERM);
	check_eq("unshare_of_a_mount_namespace_without_cap_sys_admin", sys_unshare(CLONE_NEWNS), -EPERM);

	cap_user_header header = {CAPABILITY_VERSION_3, 0};
	cap_user_data data[2] = {{1, 1, 1}, {1, 1, 1}};
	check("the_uid_change_dropped_every_capability",
	      sys_capget(&header, data) == 0 && !data[0].effective && !data[0].permitted &&
		      !data[1].permitted);
	cap_user_data raise[2] = {{0, 1u << 7, 0}, {0, 0, 0}};
	check_eq("capset_cannot_raise_the_permitted_set", sys_capset(&header, raise), -EPERM);
	check_eq("setuid_to_the_own_uid", sys_setuid(1000), 0);
	check_eq("ptrace_cont_of_an_untraced_unknown_pid", sys_ptrace(PTRACE_CONT, no_such_pid, 0, 0),
		 -ESRCH);
}

} // namespace

int
main()
{
	as_root();
	as_user();
	return check_summary();
}
