// File controls and attributes as a program sees them, on files the program makes under a
// directory of its own: fcntl's commands (status flags, signals and owners, O_PATH
// descriptors, SIGIO from a pipe), chmod/chown/truncate/utimensat/access as root and as
// uid 1000, fallocate's argument rules, a read-only mount, the two stat layouts, and
// extended attributes through a descriptor.
// One line per case and the closing count; the exit status is the number of failed cases.
#include <uapi/errno.h>
#include <uapi/fs/fcntl.h>
#include <uapi/fs/memfd.h>
#include <uapi/fs/mount.h>
#include <uapi/signal.h>
#include <uapi/fs/stat.h>
#include <uapi/time.h>
#include <uapi/fs/utime.h>
#include <uapi/fs/xattr.h>
#include <uapi/dev/major.h>
#include <usr/check.h>
#include <usr/fixture.h>
#include <usr/print.h>
#include <usr/program.h>
#include <usr/syscalls.h>
#include <usr/text.h>

using namespace kernel;
using namespace usr;

namespace {

// Runs system calls on small fixture files and compares the returned number, or the state read
// back afterwards, with the expected one. The groups run from main in a fixed order:
// root_attribute_checks creates a, u, o, s and t, and user_attribute_checks depends on those files
// with the owners and modes left on them. Many cases sit in local tables whose initializers make
// the calls. A braced list is evaluated from first to last, so a row can rely on the effects of
// the rows above it, and the loop after a table only reports. Code that switches to uid 1000
// switches back to root for the groups that follow.
constexpr u32 unchanged_id = 0xffffffff;

user_stat64
stat_of(const char *name)
{
	// The call's result is dropped, so the structure starts zeroed: when nothing is filled in, a
	// caller comparing a mode or size sees 0 instead of stack garbage.
	user_stat64 st = {};
	(void)sys_stat64(name, &st);
	return st;
}

long
make_file(const char *name, u32 mode)
{
	// O_EXCL makes a name that already exists an error, so a leftover file cannot pass for a fresh
	// one. The mode takes effect unmasked only because main clears the umask.
	const long fd = sys_open(name, O_CREAT | O_WRONLY | O_EXCL, mode);
	if (fd >= 0)
		sys_close(fd);
	// Callers test for 0, so the descriptor number is not passed on; a negative error is.
	return fd < 0 ? fd : 0;
}

// Acts as uid and gid 1000 (real and effective) until as_root; the saved IDs stay 0.
bool
as_user()
{
	// The user ID goes last, because giving up effective uid 0 also gives up the right to change
	// groups freely. The supplementary list is emptied so that group 0 membership cannot linger
	// and grant access through a file's group bits.
	return sys_setgroups(0, 0) == 0 && sys_setresgid(1000, 1000, 0) == 0 && sys_setresuid(1000, 1000, 0) == 0;
}

// Possible only because as_user keeps 0 as the saved IDs. The supplementary groups that as_user
// dropped are not put back.
bool
as_root()
{
	return sys_setresuid(0, 0, 0) == 0 && sys_setresgid(0, 0, 0) == 0;
}

void
status_flag_checks()
{
	// O_APPEND is given at open so that the table can show F_SETFL taking it away again.
	const long fd = sys_open("flags", O_CREAT | O_RDWR | O_APPEND, 0644);
	check("a_file_for_the_controls", fd >= 0);
	if (fd < 0)
		return;
	// Rows build on each other. F_SETFL replaces the changeable flags instead of adding to them:
	// after O_RDWR | O_APPEND, setting O_NONBLOCK leaves O_RDWR | O_NONBLOCK. The duplicates need
	// 10 and 11 to be free: the first F_DUPFD takes 10, so the second request from 10 gets 11.
	// Descriptor 77 must not be open.
	const struct {
		const char *name;
		long result, expected;
	} cases[] = {
		{"f_getfl_reports_the_open_flags", sys_fcntl(fd, F_GETFL), long(O_RDWR | O_APPEND)},
		{"f_setfl_o_nonblock", sys_fcntl(fd, F_SETFL, O_NONBLOCK), 0},
		{"replaces_the_changeable_flags", sys_fcntl(fd, F_GETFL), long(O_RDWR | O_NONBLOCK)},
		{"f_setfl_ignores_access_and_creation_flags",
		 sys_fcntl(fd, F_SETFL, O_WRONLY | O_CREAT | O_APPEND), 0},
		{"so_only_o_append_is_set", sys_fcntl(fd, F_GETFL), long(O_RDWR | O_APPEND)},
		{"f_setfl_o_direct", sys_fcntl(fd, F_SETFL, O_DIRECT), -EINVAL},
		{"f_setsig_129", sys_fcntl(fd, F_SETSIG, 129), -EINVAL},
		{"f_setsig_128", sys_fcntl(fd, F_SETSIG, 128), 0},
		{"f_getsig", sys_fcntl(fd, F_GETSIG), 128},
		{"f_setsig_0_restores_sigio", sys_fcntl(fd, F_SETSIG, 0), 0},
		{"f_dupfd_from_10", sys_fcntl(fd, F_DUPFD, 10), 10},
		{"f_dupfd_clears_close_on_exec", sys_fcntl(10, F_GETFD), 0},
		{"f_dupfd_cloexec_from_10", sys_fcntl(fd, F_DUPFD_CLOEXEC, 10), 11},
		{"sets_close_on_exec", sys_fcntl(11, F_GETFD), 1},
		{"open_file_description_locks_only_through_fcntl64",
		 sys_fcntl(fd, F_OFD_GETLK, 0), -EINVAL},
		{"an_unknown_command", sys_fcntl(fd, 999), -EINVAL},
		{"a_closed_descriptor", sys_fcntl(77, F_GETFL), -EBADF},
		{"pipe_sizes_of_a_regular_file", sys_fcntl(fd, F_SETPIPE_SZ, 8192), -EBADF},
	};
	for (const auto &c : cases)
		check_eq(c.name, c.result, c.expected);
	// A plain file has no seals to change: not a memory file, or a tmpfs file sealed
	// against sealing.
	const long seals = sys_fcntl64(fd, F_GET_SEALS);
	// The value 1 is F_SEAL_SEAL alone, the seal that forbids adding others.
	check("seals_of_a_plain_file", seals == -EINVAL || seals == 1);
	sys_close(10);
	sys_close(11);

	// A group of its own, so that the group owner is a real process group.
	sys_setpgid(0, 0);
	// The setpgid result can be ignored: it fails for a session leader, but such a process already
	// leads its own group. Either way group has the same number as self.
	const long self = sys_getpid(), group = sys_getpgrp();
	f_owner_ex ex = {};
	check_eq("f_setown_to_the_process", sys_fcntl(fd, F_SETOWN, self), 0);
	check_eq("f_getown_reports_it", sys_fcntl(fd, F_GETOWN), self);
	// The sign tells the two kinds of owner apart. With process and group ID 42, F_SETOWN with 42
	// names the process and with -42 the group.
	check_eq("f_setown_to_the_group", sys_fcntl(fd, F_SETOWN, -group), 0);
	check_eq("f_getown_negates_a_group", sys_fcntl(fd, F_GETOWN), -group);
	// The extended form carries the kind of owner in its own field, so the group ID comes back
	// positive here.
	check("f_getown_ex_reports_the_group",
	      sys_fcntl(fd, F_GETOWN_EX, &ex) == 0 && ex.type == F_OWNER_PGRP && ex.pid == group);
	ex = {7, int(self)};
	check_eq("f_setown_ex_with_an_unknown_type", sys_fcntl(fd, F_SETOWN_EX, &ex), -EINVAL);
	// Relies on no process having ID 30000 while the program runs.
	ex = {F_OWNER_PID, 30000};
	check_eq("f_setown_ex_with_no_such_process", sys_fcntl(fd, F_SETOWN_EX, &ex), -ESRCH);
	ex = {F_OWNER_TID, int(sys_gettid())};
	check_eq("f_setown_ex_to_a_thread", sys_fcntl(fd, F_SETOWN_EX, &ex), 0);
	// Cleared so that the next check sees what the kernel wrote, not the request left over from
	// setting the owner.
	ex = {};
	// The thread ID is compared with the process ID because the two are equal for the first
	// thread, the one running here.
	check("f_getown_ex_reports_the_thread",
	      sys_fcntl(fd, F_GETOWN_EX, &ex) == 0 && ex.type == F_OWNER_TID && ex.pid == self);
	ex = {F_OWNER_PID, 0};
	check_eq("f_setown_ex_with_0_clears_the_owner", sys_fcntl(fd, F_SETOWN_EX, &ex), 0);
	check_eq("so_there_is_no_owner", sys_fcntl(fd, F_GETOWN), 0);
	// As a 32-bit int this is -2147483648, which has no positive counterpart and so cannot be
	// negated into a group ID. The call is expected to succeed and leave no owner, instead of
	// overflowing.
	check_eq("f_setown_to_the_most_negative_number", sys_fcntl(fd, F_SETOWN, 0x80000000u), 0);
	check_eq("names_no_owner", sys_fcntl(fd, F_GETOWN), 0);
	// Address 16 lies in the lowest page, which is expected to be unmapped.
	check_eq("f_getown_ex_with_a_bad_pointer",
		 sys_fcntl(fd, F_GETOWN_EX, reinterpret_cast<void *>(16)), -EFAULT);
	sys_close(fd);

	// An O_PATH descriptor only marks a place in the tree. Duplicating it works because that
	// touches the descriptor table alone, while changing status flags or asking for the owner
	// needs a file opened for use and gives EBADF.
	const long path_fd = sys_open("flags", O_PATH, 0);
	check_eq("f_getfl_on_o_path", sys_fcntl(path_fd, F_GETFL), long(O_PATH));
	check_eq("f_setfl_on_o_path", sys_fcntl(path_fd, F_SETFL, O_NONBLOCK), -EBADF);
	check_eq("f_getown_on_o_path", sys_fcntl(path_fd, F_GETOWN), -EBADF);
	check_eq("f_dupfd_on_o_path", sys_fcntl(path_fd, F_DUPFD, 12), 12);
	sys_close(12);
	sys_close(path_fd);
}

// O_ASYNC on a pipe's read end: a write queues SIGIO for the owner (kept blocked here,
// so it stays pending where rt_sigpending can see it).
void
sigio_checks()
{
	int fds[2] = {-1, -1};
	if (sys_pipe2(fds, 0) != 0) {
		check("a_pipe_for_sigio", false);
		return;
	}
	// Descriptors 0-2 may be free (and 1 and 2 taken for the log): move the ends up.
	for (int &end : fds) {
		// The duplicate is made before the original is closed, so the pipe end stays open
		// throughout. If the pipe got 0 and 3, end 0 moves to 4 and is closed, then end 3 moves to
		// 5.
		const long high = sys_fcntl(end, F_DUPFD, 3);
		sys_close(end);
		end = int(high);
	}
	user_sigset io = {};
	// Signal n is bit n - 1 of the set, so signal 1 is bit 0. The first word covers signals 1 to
	// 32.
	io.sig[0] = 1u << (SIGIO - 1);
	// Must come before O_ASYNC is switched on: the default action of SIGIO ends the process, so an
	// unblocked one would stop the test.
	sys_rt_sigprocmask(SIG_BLOCK, &io, 0, SIGSET_BYTES);
	user_sigset pending = {};
	// The owner is set before O_ASYNC, since without one the write would have nobody to signal.
	check_eq("f_setown_for_sigio", sys_fcntl(fds[0], F_SETOWN, sys_getpid()), 0);
	check_eq("f_setfl_o_async", sys_fcntl(fds[0], F_SETFL, FASYNC), 0);
	check_eq("o_async_is_reported", sys_fcntl(fds[0], F_GETFL) & FASYNC, long(FASYNC));
	sys_write(fds[1], "x", 1);
	sys_rt_sigpending(&pending, SIGSET_BYTES);
	check("a_write_sends_sigio", pending.sig[0] & io.sig[0]);
	check_eq("f_setfl_without_o_async", sys_fcntl(fds[0], F_SETFL, 0), 0);
	check_eq("o_async_is_cleared", sys_fcntl(fds[0], F_GETFL) & FASYNC, 0);

	// An owner set by uid 1000 does not signal the process once it is root again.
	const user_sigaction discard = {0, SIG_IGN, {}}, keep = {0, SIG_DFL, {}};
	// Setting a signal to be ignored discards a pending instance even while it is blocked. The
	// default action is then restored, so a SIGIO seen later can only come from the second write.
	sys_rt_sigaction(SIGIO, &discard, 0, SIGSET_BYTES);
	sys_rt_sigaction(SIGIO, &keep, 0, SIGSET_BYTES);
	char byte;
	// Takes the first byte out, so the second write meets an empty pipe just as the first one did.
	sys_read(fds[0], &byte, 1);
	// The user IDs in force at F_SETOWN are recorded with the owner, and later signals are judged
	// by them, not by the IDs of whoever writes. Saved uid 0 is kept so that the way back stays
	// open.
	const bool dropped = sys_setresuid(1000, 1000, 0) == 0;
	check_eq("f_setown_as_another_user", sys_fcntl(fds[0], F_SETOWN, sys_getpid()), 0);
	// A failed switch to uid 1000 is counted here too, since without it the owner would have been
	// set by root and the later check would prove nothing.
	check("and_back_to_root", dropped && sys_setresuid(0, 0, 0) == 0);
	sys_fcntl(fds[0], F_SETFL, FASYNC);
	sys_write(fds[1], "y", 1);
	pending = {};
	sys_rt_sigpending(&pending, SIGSET_BYTES);
	check("that_owner_may_not_signal_root", !(pending.sig[0] & io.sig[0]));
	sys_fcntl(fds[0], F_SETFL, 0);
	// SIGIO would end the program: ignoring it discards the pending one before the
	// mask opens again.
	const user_sigaction ignore = {0, SIG_IGN, {}}, fallback = {0, SIG_DFL, {}};
	sys_rt_sigaction(SIGIO, &ignore, 0, SIGSET_BYTES);
	sys_rt_sigprocmask(SIG_UNBLOCK, &io, 0, SIGSET_BYTES);
	sys_rt_sigaction(SIGIO, &fallback, 0, SIGSET_BYTES);
	sys_close(fds[0]);
	sys_close(fds[1]);
}

void
root_attribute_checks()
{
	// Ownership and modes are chosen for the later groups: a is root's and not writable by others,
	// o is root's but writable by everyone, and u belongs to uid 1000 while its group stays 0. The
	// set-ID files s and t get their bits from a separate chmod. The chain stops at the first
	// failure.
	bool built = make_file("a", 0644) == 0 && make_file("u", 0644) == 0 &&
		     make_file("o", 0666) == 0 && sys_mkdir("sd", 0755) == 0 &&
		     sys_chown("u", 1000, 0) == 0 && make_file("s", 0777) == 0 &&
		     sys_chmod("s", 06777) == 0 && make_file("t", 0777) == 0 &&
		     sys_chmod("t", 06777) == 0;
	check("attribute_fixture_built", built);
	// The table changes these values as it goes. The plain times 5 and 6 are set first, then a
	// comma expression raises one tv_nsec to 1000000000, one past the largest valid value, and a
	// later one puts UTIME_OMIT in both.
	timespec times[2] = {{5, 0}, {6, 0}};
	// The modes show that chown drops set-user-ID from a file even when the IDs stay the same,
	// 04755 becoming 0755, while a directory keeps 02755. Size and time rows read back what the
	// row before them did. An ID of unchanged_id tells chown to leave that ID alone.
	const struct {
		const char *name;
		long result, expected;
	} cases[] = {
		{"chmod_sets_set_user_id", sys_chmod("a", 04755), 0},
		{"chown_of_a_set_user_id_file", sys_chown("a", 0, 0), 0},
		{"removes_set_user_id", long(stat_of("a").mode), long(S_IFREG | 0755)},
		{"chmod_of_a_directory_with_set_group_id", sys_chmod("sd", 02755), 0},
		{"chown_of_the_directory", sys_chown("sd", 1000, unchanged_id), 0},
		{"keeps_set_group_id", long(stat_of("sd").mode), long(S_IFDIR | 02755)},
		{"lchown_of_a_missing_name", sys_lchown("missing", 0, 0), -ENOENT},
		{"fchownat_with_an_unknown_flag", sys_fchownat(AT_FDCWD, "a", 0, 0, 1), -EINVAL},
		{"truncate_with_a_negative_length", sys_truncate("a", -1), -EINVAL},
		{"truncate_of_a_directory", sys_truncate("sd", 0), -EISDIR},
		{"truncate_grows_a_file", sys_truncate("a", 10), 0},
		{"to_the_new_size", long(stat_of("a").size), 10},
		{"truncate64", sys_truncate64("a", 0, 4, 0), 0},
		{"utimensat_sets_both_times", sys_utimensat(AT_FDCWD, "a", times, 0), 0},
		{"the_access_time", long(stat_of("a").atime_sec), 5},
		{"the_modification_time", long(stat_of("a").mtime_sec), 6},
		{"utimensat_with_a_bad_nanosecond", (times[1].tv_nsec = 1000000000,
						     sys_utimensat(AT_FDCWD, "a", times, 0)),
		 -EINVAL},
		{"utimensat_omitting_both_skips_the_lookup",
		 (times[0].tv_nsec = times[1].tv_nsec = UTIME_OMIT,
		  sys_utimensat(AT_FDCWD, "missing", times, 0)),
		 0},
		{"utimensat_with_an_unknown_flag", sys_utimensat(AT_FDCWD, "a", 0, 1), -EINVAL},
		{"utime_with_now", sys_utime("a", 0), 0},
		{"moves_the_modification_time", stat_of("a").mtime_sec != 6, 1},
		{"access_with_an_unknown_mode", sys_access("a", 8), -EINVAL},
		{"access_of_a_missing_name", sys_access("missing", 0), -ENOENT},
	};
	for (const auto &c : cases)
		check_eq(c.name, c.result, c.expected);

	// Microseconds stop at 999999, so 1000000 is the first value out of range.
	timeval tv[2] = {{1, 1000000}, {1, 0}};
	check_eq("futimesat_with_a_bad_microsecond", sys_futimesat(AT_FDCWD, "a", tv), -EINVAL);
	// Two descriptors on the same file separate errors caused by the open mode from errors caused
	// by the arguments.
	const long fd = sys_open("a", O_RDONLY, 0);
	const long wfd = sys_open("a", O_WRONLY, 0);
	// UTIME_NOW in tv_nsec asks for the current time and makes tv_sec irrelevant, so the 1 here is
	// not stored.
	timespec now[2] = {{1, UTIME_NOW}, {1, UTIME_NOW}};
	// With a null path the call acts on the descriptor itself. There is no link to follow, so a
	// flag about links is refused and only 0 is accepted.
	check_eq("utimensat_on_a_descriptor_with_nofollow",
		 sys_utimensat(fd, 0, now, AT_SYMLINK_NOFOLLOW), -EINVAL);
	check_eq("utimensat_on_a_descriptor", sys_utimensat(fd, 0, now, 0), 0);
	check_eq("ftruncate_of_a_read_only_descriptor", sys_ftruncate(fd, 0), -EINVAL);
	// The length is read as 4294967295, above 2147483647, the largest size that a signed 32-bit
	// offset can express.
	check_eq("ftruncate_beyond_the_small_file_limit", sys_ftruncate(wfd, 0xffffffff), -EINVAL);
	// Leaves 3 bytes, which the comparison of the stat layouts below expects. The fallocate calls
	// in between must fail without changing that.
	check_eq("ftruncate", sys_ftruncate(wfd, 3), 0);
	// Mode 2 is FALLOC_FL_PUNCH_HOLE, which is valid only together with the flag that keeps the
	// file size.
	check_eq("fallocate_punching_without_keep_size", sys_fallocate(wfd, 2, 0, 0, 4096, 0),
		 -EOPNOTSUPP);
	check_eq("fallocate_with_length_0", sys_fallocate(wfd, 0, 0, 0, 0, 0), -EINVAL);
	check_eq("fallocate_of_a_read_only_descriptor", sys_fallocate(fd, 0, 0, 0, 4096, 0),
		 -EBADF);

	user_stat64 st64 = {};
	user_stat st = {};
	// One structure is filled through the descriptor and the other through the name, so agreement
	// covers both the lookup and the two layouts.
	check("stat64_and_stat_describe_the_same_file",
	      sys_fstat64(wfd, &st64) == 0 && sys_stat("a", &st) == 0 && st64.ino == st.ino &&
		      st64.size == 3 && st.size == 3 && st64.mode == st.mode && st.nlink == 1 &&
		      st64.blksize == 4096 && st.mtime_sec == st64.mtime_sec);
	sys_close(fd);
	sys_close(wfd);
}

void
user_attribute_checks()
{
	// A set-user-ID program asking access() is judged by its real user ID.
	check_eq("a_real_user_for_access", sys_setresuid(1000, 0, 0), 0);
	// Mode 2 asks for write permission. File a is root's with mode 0644, so the real user is
	// refused although root could write.
	check_eq("access_judges_by_the_real_user", sys_access("a", 2), -EACCES);
	const long wfd = sys_open("a", O_WRONLY, 0);
	check("while_open_uses_the_effective_one", wfd >= 0);
	if (wfd >= 0)
		sys_close(wfd);
	check_eq("back_to_root", sys_setresuid(0, 0, 0), 0);

	if (!as_user()) {
		check("become_uid_1000", false);
		return;
	}
	timespec times[2] = {{7, 0}, {8, 0}};
	// The chmod rows come before the chown because u must still have group 0, to which the caller
	// does not belong: 02755 is accepted but stored as 0755. Setting times to now needs only write
	// permission, so it works on o, while explicit times need ownership and give EPERM there. On a
	// the missing write permission gives EACCES.
	const struct {
		const char *name;
		long result, expected;
	} cases[] = {
		{"chmod_of_another_users_file", sys_chmod("a", 0777), -EPERM},
		{"chmod_by_a_non_member_sets_set_group_id", sys_chmod("u", 02755), 0},
		{"which_is_cleared", long(stat_of("u").mode), long(S_IFREG | 0755)},
		{"chown_to_the_own_group", sys_chown("u", 1000, 1000), 0},
		{"chown_giving_the_file_away", sys_chown("u", 0, unchanged_id), -EPERM},
		{"chown_to_a_foreign_group", sys_chown("u", unchanged_id, 0), -EPERM},
		{"truncate_of_an_unwritable_file", sys_truncate("a", 0), -EACCES},
		{"truncate_of_the_own_file", sys_truncate("u", 0), 0},
		{"utime_now_on_a_writable_foreign_file", sys_utimensat(AT_FDCWD, "o", 0, 0), 0},
		{"explicit_times_on_a_foreign_file", sys_utimensat(AT_FDCWD, "o", times, 0), -EPERM},
		{"utime_now_on_an_unwritable_file", sys_utimensat(AT_FDCWD, "a", 0, 0), -EACCES},
		{"explicit_times_on_the_own_file", sys_utimensat(AT_FDCWD, "u", times, 0), 0},
		{"access_for_writing_a_foreign_file", sys_access("a", 2), -EACCES},
		{"access_for_writing_the_own_file", sys_access("u", 2), 0},
	};
	for (const auto &c : cases)
		check_eq(c.name, c.result, c.expected);
	// Writing to or truncating another user's set-ID program takes its set-ID bits away.
	const long sfd = sys_open("s", O_WRONLY, 0);
	// If the open failed, its error is reported in place of the write result, so the printed
	// number shows which step went wrong.
	check_eq("a_write_to_a_foreign_set_id_file", sfd >= 0 ? sys_write(sfd, "x", 1) : sfd, 1);
	check_eq("clears_its_set_id_bits", long(stat_of("s").mode), long(S_IFREG | 0777));
	check_eq("truncating_a_foreign_set_id_file", sys_truncate("t", 1), 0);
	check_eq("clears_them_too", long(stat_of("t").mode), long(S_IFREG | 0777));
	check_eq("o_noatime_on_a_foreign_file", sys_open("o", O_RDONLY | O_NOATIME, 0), -EPERM);
	// The descriptor is already open for writing, yet the flag is still refused, because O_NOATIME
	// is reserved for the file's owner or a privileged process.
	check_eq("nor_by_f_setfl", sfd >= 0 ? sys_fcntl(sfd, F_SETFL, O_NOATIME) : sfd, -EPERM);
	if (sfd >= 0)
		sys_close(sfd);
	// In a directory the user may write, a file made read-only by its creation mode is
	// still opened for writing by that very open.
	const long fd = sys_open("ro-new", O_CREAT | O_RDWR, 0444);
	check("a_new_file_opens_despite_its_mode", fd >= 0);
	if (fd >= 0)
		sys_close(fd);
	// The mode 0444 now applies even to the owner, since the exemption covered only the open that
	// created the file.
	check_eq("a_second_open_is_refused", sys_open("ro-new", O_RDWR, 0), -EACCES);
	// The mounts in the following groups need root.
	check("back_to_root_again", as_root());
}

// A read-only remount refuses creation, writes and write access, but not for devices.
void
read_only_mount_checks()
{
	// Failing here is not counted, because this group treats ramfs as optional.
	if (sys_mkdir("ro", 0755) != 0 || sys_mount("none", "ro", "ramfs", 0, 0) != 0) {
		print("note: no ramfs mount here; the read-only mount cases were skipped\n");
		return;
	}
	// The file and the device node must exist before the remount, since nothing can be created
	// afterwards. The device number has the major in the high byte and minor 3, the null device,
	// in the low one.
	const bool built = make_file("ro/x", 0666) == 0 &&
			   sys_mknod("ro/null", S_IFCHR | 0666, (MEM_MAJOR << 8) | 3) == 0 &&
			   sys_mount("none", "ro", "ramfs", MOUNT_REMOUNT | MOUNT_RDONLY, 0) == 0;
	check("read_only_mount_built", built);
	// The caller is root and the file has mode 0666, so a refusal can only come from the mount.
	check_eq("access_for_writing_on_a_read_only_mount", sys_access("ro/x", 2), -EROFS);
	// Writes to a device node go to its driver and not to the file system that holds the node.
	check_eq("but_not_for_a_device", sys_access("ro/null", 2), 0);
	check_eq("creating_on_a_read_only_mount", sys_open("ro/y", O_CREAT | O_RDWR, 0644), -EROFS);
	check_eq("opening_for_writing", sys_open("ro/x", O_RDWR, 0), -EROFS);
	check_eq("chmod_on_a_read_only_mount", sys_chmod("ro/x", 0600), -EROFS);
	check_eq("truncate_on_a_read_only_mount", sys_truncate("ro/x", 0), -EROFS);
	sys_umount2("ro", 0);
}

// The descriptor forms of the attribute calls, on a tmpfs file (tmpfs keeps "trusted."
// names): they act on the open file as the path forms act on its name.
void
descriptor_xattr_checks()
{
	// Unlike ramfs above, a tmpfs that cannot be mounted counts as a failed case.
	if (sys_mkdir("xa", 0755) != 0 || sys_mount("none", "xa", "tmpfs", 0, 0) != 0) {
		check("tmpfs_for_the_attribute_cases", false);
		return;
	}
	const long fd = sys_open("xa/f", O_CREAT | O_RDWR, 0644);
	const long path_fd = sys_open("xa/f", O_PATH, 0);
	// The length 2 leaves out the terminating NUL, so the value is exactly the two bytes and
	// reading it returns 2.
	check_eq("fsetxattr_sets", sys_fsetxattr(fd, "trusted.k", "v1", 2, 0), 0);
	char value[8] = {};
	check_eq("fgetxattr_reads_the_value", sys_fgetxattr(fd, "trusted.k", value, sizeof value), 2);
	check("fgetxattr_copies_the_value", value[0] == 'v' && value[1] == '1');
	check_eq("getxattr_by_name_sees_it", sys_getxattr("xa/f", "trusted.k", value, sizeof value),
		 2);
	char names[32] = {};
	// The list holds each name with its NUL: "trusted.k" is 9 characters, which makes 10 bytes.
	check_eq("flistxattr_lists_the_name", sys_flistxattr(fd, names, sizeof names), 10);
	check("flistxattr_names_end_in_nul", text_equal(names, "trusted.k"));
	// The refused calls leave the stored value at 2 bytes, which is why a 1-byte buffer gives
	// ERANGE. The removal comes near the end because the rows above it need the name, and
	// repeating it shows that the name is gone.
	const struct {
		const char *name;
		long result, want;
	} errors[] = {
		{"fsetxattr_create_of_a_present_name_is_eexist",
		 sys_fsetxattr(fd, "trusted.k", "v2", 2, XATTR_CREATE), -EEXIST},
		{"fsetxattr_replace_of_an_absent_name_is_enodata",
		 sys_fsetxattr(fd, "trusted.none", "v", 1, XATTR_REPLACE), -ENODATA},
		{"fsetxattr_with_unknown_flags_is_einval",
		 sys_fsetxattr(fd, "trusted.k", "v", 1, 4), -EINVAL},
		{"fgetxattr_into_a_short_buffer_is_erange",
		 sys_fgetxattr(fd, "trusted.k", value, 1), -ERANGE},
		{"fgetxattr_of_an_absent_name_is_enodata",
		 sys_fgetxattr(fd, "trusted.none", value, sizeof value), -ENODATA},
		{"fgetxattr_of_a_closed_descriptor_is_ebadf",
		 sys_fgetxattr(999, "trusted.k", value, sizeof value), -EBADF},
		{"fgetxattr_of_an_o_path_descriptor_is_ebadf",
		 sys_fgetxattr(path_fd, "trusted.k", value, sizeof value), -EBADF},
		{"flistxattr_of_a_closed_descriptor_is_ebadf", sys_flistxattr(999, names, 4), -EBADF},
		{"fremovexattr_removes", sys_fremovexattr(fd, "trusted.k"), 0},
		{"fremovexattr_of_a_removed_name_is_enodata", sys_fremovexattr(fd, "trusted.k"),
		 -ENODATA},
	};
	for (const auto &e : errors)
		check_eq(e.name, e.result, e.want);
	// Both descriptors are closed before the unmount, since an open file would keep the file
	// system busy.
	sys_close(path_fd);
	sys_close(fd);
	sys_umount2("xa", 0);
}

// A set of size 0 passes no value: the in-memory lists of tmpfs and sysfs keep it as an
// empty value, listed and read back as 0 bytes, and only a removal takes it away.
void
empty_value_checks()
{
	// The tmpfs row makes its own file. The sysfs row uses the kernel directory already there,
	// since programs cannot create files in sysfs.
	const struct {
		const char *type, *dir, *target;
		bool create;
		const char *stored, *read, *listed, *removed;
	} cases[] = {
		{"tmpfs", "ev-tmpfs", "ev-tmpfs/f", true, "tmpfs_stores_an_empty_value",
		 "tmpfs_reads_it_as_0_bytes", "tmpfs_lists_it", "tmpfs_removes_it"},
		{"sysfs", "ev-sysfs", "ev-sysfs/kernel", false, "sysfs_stores_an_empty_value",
		 "sysfs_reads_it_as_0_bytes", "sysfs_lists_it", "sysfs_removes_it"},
	};
	for (const auto &c : cases) {
		if (sys_mkdir(c.dir, 0755) != 0 || sys_mount(c.type, c.dir, c.type, 0, 0) != 0) {
			// Only the first case name is reported for a mount that fails, and the loop goes on to
			// the other file system.
			check(c.stored, false);
			continue;
		}
		if (c.create)
			sys_close(sys_open(c.target, O_CREAT | O_RDWR, 0644));
		check_eq(c.stored, sys_setxattr(c.target, "trusted.e", nullptr, 0, 0), 0);
		char value[4] = {};
		// A result of 0 is the length of a value that exists; a name that is absent would give
		// ENODATA instead.
		check_eq(c.read, sys_getxattr(c.target, "trusted.e", value, sizeof value), 0);
		char names[16] = {};
		check(c.listed, sys_listxattr(c.target, names, sizeof names) == 10 &&
					text_equal(names, "trusted.e"));
		check_eq(c.removed, sys_removexattr(c.target, "trusted.e"), 0);
		sys_umount2(c.dir, 0);
	}
}

} // namespace

int
main()
{
	// Without this a usual mask of 022 would turn the 0666 of file o into 0644, and uid 1000 could
	// no longer write to it.
	sys_umask(0);
	const bool ready = enter_fixture_dir("/tmp-file-attrs-");
	check("fixture_directory", ready);
	if (ready) {
		status_flag_checks();
		sigio_checks();
		root_attribute_checks();
		user_attribute_checks();
		read_only_mount_checks();
		descriptor_xattr_checks();
		empty_value_checks();
	}
	return check_summary();
}
