// /proc/sys as a program sees it, on a proc mount of its own: reading entries, a root write
// that takes effect (the host name, seen by uname), the checks of writes (bad numbers and
// bounds leave the value alone), who may open and write (root, an ordinary user, a file
// opened by root and written after dropping to uid 1000), the modes shown and refused mode
// changes, execution refused, a directory listing in name order with types, poll on a
// changing entry, and a value in every file of the base directories. One line per case and
// the closing count; the exit status is the number of failed cases.
#include <uapi/errno.h>
#include <uapi/fs/dirent.h>
#include <uapi/fs/fcntl.h>
#include <uapi/fs/poll.h>
#include <uapi/fs/stat.h>
#include <uapi/utsname.h>
#include <usr/check.h>
#include <usr/print.h>
#include <usr/program.h>
#include <usr/syscalls.h>
#include <usr/text.h>
#include <usr/user.h>

using namespace kernel;
using namespace usr;

namespace {

constexpr const char *MOUNT = "/proc-proc_sys";

// MOUNT + "/sys/" + name.
const char *
entry(const char *name)
{
	static char path[128];
	size_t at = 0;
	for (const char *p = MOUNT; *p;)
		path[at++] = *p++;
	for (const char *p = "/sys/"; *p;)
		path[at++] = *p++;
	for (const char *p = name; *p && at + 1 < sizeof(path);)
		path[at++] = *p++;
	path[at] = '\0';
	return path;
}

// The whole text of an entry (NUL-terminated), or the negative error.
long
read_entry(const char *name, char *out, size_t size)
{
	return read_file(entry(name), out, size);
}

long
write_entry(const char *name, const char *text)
{
	return write_file(entry(name), text);
}

void
reading_entries()
{
	new_utsname names = {};
	(void)sys_uname(&names);
	char text[128];
	read_entry("kernel/ostype", text, sizeof text);
	char expected[80];
	size_t n = text_length(names.sysname);
	for (size_t i = 0; i < n; i++)
		expected[i] = names.sysname[i];
	expected[n] = '\n';
	expected[n + 1] = '\0';
	check("kernel.ostype reads the system name and a newline", text_equal(text, expected), text);
	check("kernel.pid_max reads a number",
	      read_entry("kernel/pid_max", text, sizeof text) > 1 && text[0] >= '1' &&
		      text[0] <= '9');
	read_entry("kernel/poweroff_cmd", text, sizeof text);
	check("kernel.poweroff_cmd reads the power-off command",
	      text_equal(text, "/sbin/poweroff\n"), text);
	read_entry("kernel/ctrl-alt-del", text, sizeof text);
	check("kernel.ctrl-alt-del reads the restart switch", text_equal(text, "1\n"), text);
	check_eq("a missing entry is ENOENT", read_entry("kernel/no-such-entry", text, sizeof text),
		 -ENOENT);
	check_eq("reading a directory is EISDIR", read_entry("kernel", text, sizeof text), -EISDIR);
}

void
root_writes_take_effect()
{
	char saved[80];
	read_entry("kernel/hostname", saved, sizeof saved);
	check_eq("root writes kernel.hostname", write_entry("kernel/hostname", "sysctl-board\n"), 13);
	new_utsname names = {};
	(void)sys_uname(&names);
	check("uname shows the new host name", text_equal(names.nodename, "sysctl-board"),
	      names.nodename);
	char text[80];
	read_entry("kernel/hostname", text, sizeof text);
	check("kernel.hostname reads it back", text_equal(text, "sysctl-board\n"), text);
	(void)write_entry("kernel/hostname", saved);
}

void
writes_are_checked()
{
	char saved[32];
	read_entry("kernel/sysctl_writes_strict", saved, sizeof saved);
	struct write_case {
		const char *text;
		long result;
	};
	static const write_case cases[] = {
		{"2\n", -EINVAL},	// above the maximum of 1
		{"-2\n", -EINVAL},	// below the minimum of -1
		{"abc\n", -EINVAL},	// not a number
		{"1x\n", -EINVAL},	// trailing junk
	};
	bool all = true;
	for (const write_case &c : cases) {
		const long got = write_entry("kernel/sysctl_writes_strict", c.text);
		char now[32];
		read_entry("kernel/sysctl_writes_strict", now, sizeof now);
		if (got != c.result || !text_equal(now, saved)) {
			print("  write %s gave %d, value now %s", c.text, int(got), now);
			all = false;
		}
	}
	check("bad numbers and values out of bounds are refused and change nothing", all);
	check_eq("a value within bounds is taken", write_entry("kernel/sysctl_writes_strict", "0\n"),
		 2);
	char now[32];
	read_entry("kernel/sysctl_writes_strict", now, sizeof now);
	check("and reads back", text_equal(now, "0\n"), now);
	(void)write_entry("kernel/sysctl_writes_strict", saved);
}

int
ordinary_user_body()
{
	int failed = 0;
	char text[80];
	if (read_entry("kernel/hostname", text, sizeof text) <= 0)
		failed++;
	if (sys_open(entry("kernel/hostname"), O_WRONLY, 0) != -EACCES)
		failed++;
	if (sys_open(entry("kernel/cad_pid"), O_RDONLY, 0) != -EACCES)	// mode 0600
		failed++;
	return failed;
}

// Root opens for writing, then drops to uid 1000: the write itself is refused.
int
dropped_privileges_body_with(long fd)
{
	if (sys_setresuid(1000, 1000, 1000))
		return 100;
	return sys_write(fd, "dropped\n", 8) == -EPERM ? 0 : 1;
}

void
who_may_write()
{
	check_eq("an ordinary user reads but may not open for writing or read a 0600 entry",
		 as_ordinary_user(ordinary_user_body), 0);
	check_eq("root may not open a 0444 entry for writing",
		 sys_open(entry("kernel/ostype"), O_WRONLY, 0), -EACCES);

	const long fd = sys_open(entry("kernel/hostname"), O_WRONLY, 0);
	const long child = sys_fork();
	if (child == 0)
		sys_exit(dropped_privileges_body_with(fd));
	int status = -1;
	(void)sys_wait4(child, &status, 0, 0);
	sys_close(fd);
	check_eq("a file opened by root is not writable after dropping to uid 1000",
		 (status >> 8) & 0xff, 0);
	char text[80];
	read_entry("kernel/hostname", text, sizeof text);
	check("and the value is unchanged", !text_equal(text, "dropped\n"), text);
}

void
modes_and_execution()
{
	user_stat64 st = {};
	check_eq("kernel.hostname shows mode 0100644",
		 sys_stat64(entry("kernel/hostname"), &st) == 0 ? long(st.mode) : -1, 0100644);
	check_eq("kernel.ostype shows mode 0100444",
		 sys_stat64(entry("kernel/ostype"), &st) == 0 ? long(st.mode) : -1, 0100444);
	check_eq("kernel shows mode 040555",
		 sys_stat64(entry("kernel"), &st) == 0 ? long(st.mode) : -1, 040555);
	check_eq("chmod of an entry is EPERM", sys_chmod(entry("kernel/hostname"), 0666), -EPERM);
	check_eq("chown of an entry is EPERM", sys_chown(entry("kernel/hostname"), 1000, 1000),
		 -EPERM);
	sys_stat64(entry("kernel/hostname"), &st);
	check_eq("and the mode is still the entry's", st.mode, 0100644);
	const char *argv[] = {entry("kernel/hostname"), nullptr};
	const char *envp[] = {nullptr};
	check_eq("executing an entry is EACCES", sys_execve(argv[0], argv, envp), -EACCES);
	check_eq("creating a file in /proc/sys is ENOENT",
		 sys_open(entry("kernel/new-entry"), O_CREAT | O_WRONLY, 0644), -ENOENT);
}

void
listing_is_in_name_order()
{
	const long fd = sys_open(entry("kernel"), O_RDONLY | O_DIRECTORY, 0);
	alignas(8) char buf[4096];
	char previous[64] = "";
	bool ordered = true, dots = false, hostname = false, random_dir = false;
	int entries = 0;
	for (;;) {
		const long got = sys_getdents64(fd, buf, sizeof buf);
		if (got <= 0)
			break;
		for (long at = 0; at < got;) {
			auto *d = reinterpret_cast<linux_dirent64 *>(buf + at);
			at += d->d_reclen;
			entries++;
			if (text_equal(d->d_name, ".") || text_equal(d->d_name, "..")) {
				dots = true;
				continue;
			}
			// Byte order, the shorter name first when one is the other's beginning.
			const char *a = previous, *b = d->d_name;
			while (*a && *a == *b)
				a++, b++;
			if (previous[0] && static_cast<unsigned char>(*a) >= static_cast<unsigned char>(*b))
				ordered = false;
			size_t i = 0;
			for (; d->d_name[i] && i + 1 < sizeof previous; i++)
				previous[i] = d->d_name[i];
			previous[i] = '\0';
			if (text_equal(d->d_name, "hostname"))
				hostname = d->d_type == 8;	// DT_REG
			if (text_equal(d->d_name, "random"))
				random_dir = d->d_type == 4;	// DT_DIR
		}
	}
	sys_close(fd);
	check("/proc/sys/kernel lists . and .. first", dots);
	check("/proc/sys/kernel lists its entries in name order", ordered, previous);
	check("hostname is listed as a file and random as a directory", hostname && random_dir);
	check("the listing is not short", entries > 20);
}

// Reads every file below the directory name (a path under /proc/sys); counts the files and
// prints each one that reads as nothing. The obsolete vm.nr_pdflush_threads has no value.
int
files_without_a_value(const char *name, int depth, int *files)
{
	const long fd = sys_open(entry(name), O_RDONLY | O_DIRECTORY, 0);
	if (fd < 0)
		return 1;
	int empty = 0;
	alignas(8) char buf[2048];
	for (long got; (got = sys_getdents64(fd, buf, sizeof buf)) > 0;) {
		for (long at = 0; at < got;) {
			auto *d = reinterpret_cast<linux_dirent64 *>(buf + at);
			at += d->d_reclen;
			if (d->d_name[0] == '.')
				continue;
			char path[96];
			size_t n = 0;
			for (const char *p = name; *p && n + 1 < sizeof path;)
				path[n++] = *p++;
			path[n++] = '/';
			for (const char *p = d->d_name; *p && n + 1 < sizeof path;)
				path[n++] = *p++;
			path[n] = '\0';
			if (d->d_type == 4 && depth < 3) {	// DT_DIR
				empty += files_without_a_value(path, depth + 1, files);
				continue;
			}
			++*files;
			char text[256];
			if (!text_equal(path, "vm/nr_pdflush_threads") && read_entry(path, text, sizeof text) <= 0) {
				print("  %s reads as nothing\n", path);
				empty++;
			}
		}
	}
	sys_close(fd);
	return empty;
}

void
every_file_shows_a_value()
{
	int files = 0;
	int empty = 0;
	static const char *const tops[] = {"kernel", "vm", "fs"};
	for (const char *top : tops)
		empty += files_without_a_value(top, 1, &files);
	check_eq("every file of kernel, vm and fs reads a value", empty, 0);
	check("and there are many of them", files > 50);
}

short
poll_once(long fd)
{
	pollfd p = {int(fd), short(POLLIN | POLLPRI | POLLOUT | POLLRDNORM), 0};
	return sys_poll(&p, 1, 0) == 1 ? p.revents : 0;
}

void
poll_reports_a_change_once()
{
	char saved[80];
	read_entry("kernel/hostname", saved, sizeof saved);
	const long fd = sys_open(entry("kernel/hostname"), O_RDONLY, 0);
	check_eq("an unchanged entry polls readable and writable", poll_once(fd),
		 POLLIN | POLLOUT | POLLRDNORM);
	(void)write_entry("kernel/hostname", "polled\n");
	check_eq("a change polls once with priority and error",
		 poll_once(fd), POLLIN | POLLPRI | POLLERR | POLLRDNORM);
	check_eq("then readable and writable again", poll_once(fd), POLLIN | POLLOUT | POLLRDNORM);
	sys_close(fd);
	(void)write_entry("kernel/hostname", saved);
}

} // namespace

int
main()
{
	(void)sys_mkdir(MOUNT, 0755);
	const long mounted = sys_mount("proc", MOUNT, "proc", 0, nullptr);
	check_eq("proc mounts", mounted, 0);
	if (mounted == 0) {
		reading_entries();
		root_writes_take_effect();
		writes_are_checked();
		who_may_write();
		modes_and_execution();
		listing_is_in_name_order();
		every_file_shows_a_value();
		poll_reports_a_change_once();
		check_eq("proc unmounts", sys_umount2(MOUNT, 0), 0);
	}
	(void)sys_rmdir(MOUNT);
	return check_summary();
}
