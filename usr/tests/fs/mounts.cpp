// Mounts as a program sees them, on ramfs instances mounted under a directory of its own:
// the errors of mount(2) and umount2(2) (as root and as an ordinary user), stacked mounts,
// bind mounts, moves, the umount2 flags, read-only remounts, shared mounts, names that
// cannot cross mounts, a private namespace made by unshare(CLONE_NEWNS) and joined by setns,
// and pivot_root.
// One line per case and the closing count; the exit status is the number of failed cases.
#include <uapi/errno.h>
#include <uapi/fs/fcntl.h>
#include <uapi/fs/mount.h>
#include <uapi/sched.h>
#include <uapi/fs/stat.h>
#include <usr/check.h>
#include <usr/fixture.h>
#include <usr/print.h>
#include <usr/program.h>
#include <usr/syscalls.h>
#include <usr/text.h>
#include <usr/user.h>

using namespace kernel;
using namespace usr;

namespace {

long
mount_ramfs(const char *where, u32 flags = 0)
{
	return sys_mount("ramfs", where, "ramfs", flags, nullptr);
}

long
make_file(const char *name)
{
	const long fd = sys_open(name, O_CREAT | O_WRONLY, 0644);
	if (fd < 0)
		return fd;
	sys_close(fd);
	return 0;
}

u32
device_of(const char *name)
{
	user_stat64 st = {};
	return sys_stat64(name, &st) ? 0 : st.dev;
}

bool
fixture_make()
{
	if (!enter_fixture_dir("/tmp-mounts-"))
		return false;
	static const char *const dirs[] = {"a", "b", "c", "d", "e", "p"};
	for (const char *d : dirs) {
		if (sys_mkdir(d, 0755) != 0)
			return false;
	}
	return make_file("f") == 0;
}

// A pipe on descriptors first and first + 1: the low ones may be the program's output.
bool
pipe_above_stdio(int fds[2], int first)
{
	int raw[2];
	if (sys_pipe2(raw, 0) != 0)
		return false;
	for (int i = 0; i < 2; i++) {
		fds[i] = first + i;
		if (sys_dup2(raw[i], fds[i]) != fds[i])
			return false;
	}
	// Close only what the dups did not replace.
	for (int i = 0; i < 2; i++)
		if (raw[i] != fds[0] && raw[i] != fds[1])
			sys_close(raw[i]);
	return true;
}

// Runs body in a child process; its exit status (0 when every step held) is the result.
template <typename Body>
long
in_child(Body body)
{
	const long child = sys_fork();
	if (child == 0)
		sys_exit(body());
	int status = -1;
	(void)sys_wait4(child, &status, 0, 0);
	return status;
}

void
error_checks()
{
	const struct {
		const char *name;
		const char *dev;
		const char *dir;
		const char *type;
		u32 flags;
		long result;
	} cases[] = {
		{"an_unknown_type_is_enodev", "x", "a", "no-such-fs", 0, -ENODEV},
		{"a_new_mount_without_a_type_is_einval", "x", "a", nullptr, 0, -EINVAL},
		{"a_missing_directory_is_enoent", "x", "missing", "ramfs", 0, -ENOENT},
		{"a_directory_on_a_file_is_enotdir", "x", "f", "ramfs", 0, -ENOTDIR},
		{"a_bind_without_a_source_is_einval", "", "a", nullptr, MOUNT_BIND, -EINVAL},
		{"a_bind_of_a_file_on_a_directory_is_enotdir", "f", "a", nullptr, MOUNT_BIND, -ENOTDIR},
		{"two_propagation_types_are_einval", nullptr, "/", nullptr, MOUNT_SHARED | MOUNT_PRIVATE,
		 -EINVAL},
		{"a_remount_off_a_mount_root_is_einval", nullptr, "a", nullptr, MOUNT_REMOUNT, -EINVAL},
		{"a_second_rootfs_is_enodev", "rootfs", "a", "rootfs", 0, -ENODEV},
		{"a_move_of_a_plain_directory_is_einval", "b", "a", nullptr, MOUNT_MOVE, -EINVAL},
	};
	for (const auto &c : cases)
		check_eq(c.name, sys_mount(c.dev, c.dir, c.type, c.flags, nullptr), c.result);
	check_eq("a_bad_data_pointer_is_efault",
		 sys_mount("x", "a", "ramfs", 0, reinterpret_cast<void *>(0x7ffff000u + 0x800000u)),
		 -EFAULT);
	check_eq("umount_of_a_plain_directory_is_einval", sys_umount("a"), -EINVAL);
	check_eq("umount2_with_an_unknown_flag_is_einval", sys_umount2("a", 0x10), -EINVAL);
	check_eq("the_legacy_magic_is_ignored", mount_ramfs("a", 0xC0ED0000), 0);
	check_eq("umount_ends_it", sys_umount("a"), 0);

	// The working directory inside a mount keeps it busy.
	mount_ramfs("a");
	sys_chdir("a");
	check_eq("umount_of_a_busy_mount_is_ebusy", sys_umount("../a"), -EBUSY);
	sys_chdir("..");
	check_eq("it_goes_once_unused", sys_umount("a"), 0);

	mount_ramfs("a");
	check_eq("an_ordinary_user_may_not_mount_or_unmount", in_child([] {
			 if (sys_setresuid(1000, 1000, 1000) != 0)
				 return 1;
			 return (mount_ramfs("b") == -EPERM ? 0 : 2) |
				(sys_umount("a") == -EPERM ? 0 : 4);
		 }),
		 0);
	sys_umount("a");
}

void
stacking_and_bind_checks()
{
	mount_ramfs("a");
	make_file("a/x");
	const u32 first = device_of("a");
	check_eq("a_second_mount_stacks_on_the_first", mount_ramfs("a"), 0);
	check("lookup_sees_the_top_one", !name_exists("a/x") && device_of("a") != first);
	sys_umount("a");
	check("its_unmount_reveals_the_one_below", name_exists("a/x") && device_of("a") == first);

	check_eq("a_bind_mount", sys_mount("a", "b", nullptr, MOUNT_BIND, nullptr), 0);
	make_file("b/y");
	check("shows_the_same_tree", name_exists("a/y") && device_of("b") == first);
	check_eq("names_do_not_link_across_mounts", sys_link("a/x", "b/x2"), -EXDEV);
	check_eq("nor_rename_across_them", sys_rename("a/x", "x3"), -EXDEV);
	check_eq("a_mounted_directory_cannot_be_removed", sys_rmdir("b"), -EBUSY);

	// A plain bind leaves submounts out; a recursive one takes them along.
	sys_mkdir("a/sub", 0755);
	mount_ramfs("a/sub");
	make_file("a/sub/z");
	sys_mount("a", "c", nullptr, MOUNT_BIND, nullptr);
	check("a_plain_bind_leaves_submounts_out", name_exists("c/sub") && !name_exists("c/sub/z"));
	sys_umount("c");
	sys_mount("a", "c", nullptr, MOUNT_BIND | MOUNT_REC, nullptr);
	check("a_recursive_bind_takes_them_along", name_exists("c/sub/z"));
	check_eq("a_busy_tree_is_ebusy", sys_umount("c"), -EBUSY);
	sys_umount("c/sub");
	sys_umount("c");
	sys_umount("b");
	sys_umount("a/sub");
	sys_umount("a");
}

void
move_and_flag_checks()
{
	mount_ramfs("b");
	make_file("b/m");
	check_eq("a_move", sys_mount("b", "c", nullptr, MOUNT_MOVE, nullptr), 0);
	check("takes_the_mount_to_its_new_place", name_exists("c/m") && !name_exists("b/m"));
	sys_mkdir("c/in", 0755);
	check_eq("a_move_into_its_own_subtree_is_eloop",
		 sys_mount("c", "c/in", nullptr, MOUNT_MOVE, nullptr), -ELOOP);
	sys_umount("c");

	// Detach: gone from the tree at once, even while a descriptor holds it.
	mount_ramfs("d");
	make_file("d/open");
	const u32 detached = device_of("d");
	const long fd = sys_open("d/open", O_RDONLY, 0);
	check_eq("a_busy_mount_is_ebusy", sys_umount("d"), -EBUSY);
	check_eq("mnt_detach_takes_it_out_anyway", sys_umount2("d", UMOUNT_DETACH), 0);
	check("the_name_is_plain_again", !name_exists("d/open"));
	user_stat64 st = {};
	check("the_open_file_still_works", fd >= 0 && sys_fstat64(fd, &st) == 0 && st.dev == detached);
	sys_close(fd);

	mount_ramfs("d");
	check_eq("mnt_expire_with_force_is_einval", sys_umount2("d", UMOUNT_EXPIRE | UMOUNT_FORCE),
		 -EINVAL);
	check_eq("the_first_mnt_expire_is_eagain", sys_umount2("d", UMOUNT_EXPIRE), -EAGAIN);
	check_eq("the_second_unmounts", sys_umount2("d", UMOUNT_EXPIRE), 0);
	mount_ramfs("d");
	sys_umount2("d", UMOUNT_EXPIRE);
	check("any_use_clears_the_mark", name_exists("d/.") && sys_umount2("d", UMOUNT_EXPIRE) == -EAGAIN);
	check_eq("mnt_force_as_root", sys_umount2("d", UMOUNT_FORCE), 0);

	mount_ramfs("e");
	const long writer = sys_open("e/w", O_CREAT | O_WRONLY, 0644);
	check_eq("a_read_only_remount_with_a_writer_is_ebusy",
		 sys_mount(nullptr, "e", nullptr, MOUNT_REMOUNT | MOUNT_RDONLY, nullptr), -EBUSY);
	sys_close(writer);
	check_eq("a_read_only_remount", sys_mount(nullptr, "e", nullptr, MOUNT_REMOUNT | MOUNT_RDONLY,
						  nullptr),
		 0);
	check_eq("refuses_writes", sys_mkdir("e/n", 0755), -EROFS);
	sys_mount(nullptr, "e", nullptr, MOUNT_REMOUNT, nullptr);
	check_eq("a_writable_remount_allows_them_again", sys_mkdir("e/n", 0755), 0);
	sys_mount("e", "b", nullptr, MOUNT_BIND, nullptr);
	check_eq("a_bind_remount_makes_one_mount_read_only",
		 sys_mount(nullptr, "b", nullptr, MOUNT_REMOUNT | MOUNT_BIND | MOUNT_RDONLY, nullptr), 0);
	check("the_other_stays_writable",
	      sys_mkdir("b/o", 0755) == -EROFS && sys_mkdir("e/o", 0755) == 0);
	sys_umount("b");
	sys_umount("e");
}

void
propagation_checks()
{
	mount_ramfs("a");
	sys_mkdir("a/s", 0755);
	check_eq("make_shared", sys_mount(nullptr, "a", nullptr, MOUNT_SHARED, nullptr), 0);
	sys_mount("a", "b", nullptr, MOUNT_BIND, nullptr);
	mount_ramfs("a/s");
	make_file("a/s/q");
	check("a_mount_on_one_peer_appears_at_the_other", name_exists("b/s/q"));
	sys_umount("a/s");
	check("and_its_unmount_too", !name_exists("b/s/q"));
	// A slave receives its master's mounts and sends none back.
	check_eq("make_slave", sys_mount(nullptr, "b", nullptr, MOUNT_SLAVE, nullptr), 0);
	mount_ramfs("a/s");
	make_file("a/s/q");
	check("a_slave_receives_the_masters_mounts", name_exists("b/s/q"));
	sys_umount("a/s");
	sys_mkdir("b/t", 0755);
	mount_ramfs("b/t");
	make_file("b/t/r");
	check("but_sends_none_back", name_exists("b/t/r") && !name_exists("a/t/r"));
	sys_umount("b/t");
	sys_mount(nullptr, "b", nullptr, MOUNT_PRIVATE, nullptr);
	mount_ramfs("a/s");
	make_file("a/s/q");
	check("a_private_mount_receives_nothing", !name_exists("b/s/q"));
	sys_umount("a/s");
	sys_umount("b");
	sys_umount("a");
}

// <pid>/ns/mnt of a process in a namespace of its own, opened read-only from a proc mount
// of the fixture's own (the program may run where /proc is not mounted).
long
open_mount_namespace(long pid)
{
	if (sys_mkdir("proc", 0755) != 0 || sys_mount("proc", "proc", "proc", 0, nullptr) != 0)
		return -ENOENT;
	char path[40];
	char *at = text_append(path, "proc/");
	at = text_append_number(at, pid);
	text_append(at, "/ns/mnt");
	return sys_open(path, O_RDONLY, 0);
}

// setns into the namespace of child, whose mount of "c" holds "mine": joining it shows the
// mount, and the refusals leave the caller where it was.
void
setns_checks(long child)
{
	const long ns = open_mount_namespace(child);
	check_eq("the_namespace_file_of_a_process_opens", ns >= 0 ? 0 : ns, 0);
	if (ns < 0) {
		sys_umount("proc");
		return;
	}
	check_eq("setns_joins_the_namespace_of_a_process", in_child([ns] {
			 char cwd[256];
			 if (sys_getcwd(cwd, sizeof cwd) < 0 || sys_setns(ns, CLONE_NEWNS) != 0)
				 return 1;
			 // Joining moves the root and working directory to the namespace's root.
			 if (sys_chdir(cwd) != 0)
				 return 2;
			 return name_exists("c/mine") ? 0 : 3;
		 }),
		 0);
	const long plain = sys_open("f", O_RDONLY, 0);
	const struct {
		const char *name;
		long fd;
		int nstype;
		long result;
	} refusals[] = {
		{"setns_of_an_ordinary_file_is_einval", plain, 0, -EINVAL},
		{"setns_of_a_closed_descriptor_is_ebadf", 999, 0, -EBADF},
		{"setns_of_another_kind_is_einval", ns, CLONE_NEWUTS, -EINVAL},
	};
	for (const auto &r : refusals)
		check_eq(r.name, sys_setns(r.fd, r.nstype), r.result);
	check("a_refused_setns_leaves_the_namespace", !name_exists("c/mine"));
	static long ns_for_user;
	ns_for_user = ns;
	check_eq("setns_by_an_ordinary_user_is_eperm", as_ordinary_user([] {
			 return sys_setns(ns_for_user, 0) == -EPERM ? 0 : 1;
		 }),
		 0);
	sys_close(plain);
	sys_close(ns);
	sys_umount("proc");
}

void
namespace_checks()
{
	mount_ramfs("a");
	make_file("a/seen");
	int ready[2] = {-1, -1}, go[2] = {-1, -1};
	if (!pipe_above_stdio(ready, 20) || !pipe_above_stdio(go, 22)) {
		check("pipes_for_the_namespace_cases", false);
		sys_umount("a");
		return;
	}
	const long child = sys_fork();
	if (child == 0) {
		sys_close(ready[0]);
		sys_close(go[1]);
		int failed = 0;
		if (sys_unshare(CLONE_NEWNS) != 0)
			failed |= 1;
		if (!name_exists("a/seen"))
			failed |= 2;	// the copy has the parent's mounts
		if (mount_ramfs("c") != 0)
			failed |= 4;
		make_file("c/mine");
		char byte = 1;
		sys_write(ready[1], &byte, 1);
		sys_read(go[0], &byte, 1);
		if (name_exists("d/later"))
			failed |= 8;	// the parent's later mount stays out
		if (sys_umount("a") != 0)
			failed |= 16;	// the copy is the child's own
		sys_exit(failed);
	}
	// Each side keeps only its own ends, so that a child that dies ends the parent's read.
	sys_close(ready[1]);
	sys_close(go[0]);
	char byte = 0;
	sys_read(ready[0], &byte, 1);
	check("the_childs_mount_stays_in_its_namespace", !name_exists("c/mine"));
	setns_checks(child);
	mount_ramfs("d");
	make_file("d/later");
	sys_write(go[1], &byte, 1);
	sys_close(go[1]);
	int status = -1;
	(void)sys_wait4(child, &status, 0, 0);
	check_eq("a_private_namespace_by_unshare", status, 0);
	check("the_parents_mount_survives_the_childs_unmount", name_exists("a/seen"));
	sys_close(ready[0]);
	sys_umount("d");
	sys_umount("a");
}

void
pivot_root_checks()
{
	check_eq("unmounting_ones_own_root_remounts_it_read_only", in_child([] {
			 if (sys_unshare(CLONE_NEWNS) != 0 || mount_ramfs("p") != 0 ||
			     sys_chroot("p") != 0 || sys_chdir("/") != 0)
				 return 1;
			 if (sys_umount("/") != 0)
				 return 2;
			 return sys_mkdir("/x", 0755) == -EROFS ? 0 : 3;
		 }),
		 0);
	// The namespace's own root mount, reached through a descriptor from a root elsewhere:
	// the namespace still needs it when its last process goes.
	check_eq("the_root_of_a_namespace_stays_mounted", in_child([] {
			 if (sys_unshare(CLONE_NEWNS) != 0 || mount_ramfs("p") != 0)
				 return 1;
			 const long fd = sys_open("/", O_RDONLY | O_DIRECTORY, 0);
			 if (fd < 0 || sys_chdir("p") != 0 || sys_chroot(".") != 0 || sys_fchdir(fd) != 0)
				 return 2;
			 const long detached = sys_umount2(".", 2);
			 const long unmounted = sys_umount2(".", 0);
			 sys_chdir("/");
			 sys_close(fd);
			 return detached == -EINVAL && unmounted == -EINVAL ? 0 : 3;
		 }),
		 0);
	check_eq("pivot_root_onto_the_current_root_mount_is_ebusy", sys_pivot_root("p", "p"), -EBUSY);
	check_eq("pivot_root_in_a_namespace_of_its_own", in_child([] {
			 if (sys_unshare(CLONE_NEWNS) != 0 || mount_ramfs("p") != 0 ||
			     sys_mkdir("p/new", 0755) != 0 || mount_ramfs("p/new") != 0 ||
			     sys_mkdir("p/new/old", 0755) != 0 || make_file("p/new/top") != 0)
				 return 1;
			 if (sys_chroot("p") != 0 || sys_chdir("/") != 0)
				 return 2;
			 if (sys_pivot_root("/new", "/new/old") != 0)
				 return 3;
			 // The new root is "/", the old one hangs at "/old".
			 return name_exists("/top") && name_exists("/old/new") ? 0 : 4;
		 }),
		 0);
}

} // namespace

int
main()
{
	const bool ready = fixture_make();
	check("fixture_directory", ready);
	if (ready) {
		error_checks();
		stacking_and_bind_checks();
		move_and_flag_checks();
		propagation_checks();
		namespace_checks();
		pivot_root_checks();
	}
	return check_summary();
}
