// Opening and naming as a program sees them, on a fixture tree the program builds under a
// directory of its own: the open flags (creation, exclusion, trailing slashes, final links,
// O_PATH, O_DIRECTORY, O_TRUNC, the umask, O_TMPFILE), openat's directory descriptor, the
// symbolic-link limits (8 nested, 40 in all), "..", the errors of the name operations, and
// descriptor duplication up to the open-files limit. One line per case and the closing
// count; the exit status is the number of failed cases.
#include <uapi/errno.h>
#include <uapi/fs/fcntl.h>
#include <uapi/resource.h>
#include <uapi/fs/stat.h>
#include <usr/check.h>
#include <usr/fixture.h>
#include <usr/print.h>
#include <usr/program.h>
#include <usr/syscalls.h>
#include <usr/text.h>

using namespace kernel;
using namespace usr;

namespace {

// Set by open_flag_checks and read again by symlink_limit_checks, so that order must hold: before
// the first has run it is still false, and the link-limit cases would be skipped without a word.
bool symlinks_work;

long
open(const char *name, u32 flags, u32 mode = 0644)
{
	return sys_open(name, flags, mode);
}

// An open that must succeed or fail as told; the descriptor is closed again.
long
open_result(const char *name, u32 flags, u32 mode = 0644)
{
	// A negative result is handed back as it came, so the tables can hold plain -E values and 0
	// for success.
	const long fd = open(name, flags, mode);
	if (fd < 0)
		return fd;
	sys_close(fd);
	return 0;
}

long
size_of(const char *name)
{
	user_stat64 st = {};
	const long err = sys_stat64(name, &st);
	// Size and error share one return value: a failed stat gives a negative number, which cannot
	// match an expected size.
	return err ? err : long(st.size);
}

u32
mode_of(const char *name)
{
	user_stat64 st = {};
	// lstat, so a final symbolic link is reported as itself and not as its target. A failure gives
	// 0, which matches no expected mode because those include the S_IFREG bits.
	return sys_lstat64(name, &st) ? 0 : st.mode;
}

// The program's own directory, made fresh and entered: every later name is relative.
bool
fixture_make()
{
	// The && chain keeps the order: the directory is entered before any relative name is made, and
	// d exists before d/t is created in it.
	return enter_fixture_dir("/tmp-open-paths-") && sys_mkdir("d", 0755) == 0 &&
	       open_result("f", O_CREAT | O_WRONLY) == 0 && open_result("d/t", O_CREAT | O_WRONLY) == 0;
}

void
open_flag_checks()
{
	// The links are l to f, dl to the absent name nothere, and ld to d. symlink stores its target
	// as text, so dl can be made while nothing is there.
	symlinks_work = sys_symlink("f", "l") == 0;
	if (symlinks_work)
		symlinks_work = sys_symlink("nothere", "dl") == 0 && sys_symlink("d", "ld") == 0;
	// No row changes the tree: each one with O_CREAT is expected to fail. The dangling-link rows
	// also need nothere to be absent, so the open that creates it comes after the loop.
	const struct {
		const char *name;
		const char *path;
		u32 flags;
		long result;
		bool needs_links;
	} cases[] = {
		{"open_a_file", "f", O_RDONLY, 0, false},
		{"a_file_with_a_trailing_slash", "f/", O_RDONLY, -ENOTDIR, false},
		{"creating_with_a_trailing_slash", "f/", O_RDWR | O_CREAT, -EISDIR, false},
		{"creating_a_new_name_with_a_trailing_slash", "new/", O_RDWR | O_CREAT, -EISDIR, false},
		{"a_directory_for_writing", "d", O_WRONLY, -EISDIR, false},
		{"creating_over_a_directory", "d", O_RDONLY | O_CREAT, -EISDIR, false},
		{"a_directory_read_only", "d/", O_RDONLY | O_DIRECTORY, 0, false},
		{"o_directory_on_a_file", "f", O_RDONLY | O_DIRECTORY, -ENOTDIR, false},
		{"o_excl_on_an_existing_file", "f", O_RDWR | O_CREAT | O_EXCL, -EEXIST, false},
		{"a_missing_name", "missing", O_RDONLY, -ENOENT, false},
		{"creating_in_a_missing_directory", "missing/x", O_RDWR | O_CREAT, -ENOENT, false},
		{"creating_below_a_file", "f/x", O_RDWR | O_CREAT, -ENOTDIR, false},
		{"dot_dot_after_a_directory", "d/../f", O_RDONLY, 0, false},
		{"o_tmpfile_needs_write_access", "d", O_TMPFILE | O_RDONLY, -EINVAL, false},
		{"o_excl_on_a_symlink_does_not_follow", "l", O_RDWR | O_CREAT | O_EXCL, -EEXIST, true},
		{"o_excl_on_a_dangling_symlink", "dl", O_RDWR | O_CREAT | O_EXCL, -EEXIST, true},
		{"o_nofollow_on_a_symlink", "l", O_RDONLY | O_NOFOLLOW, -ELOOP, true},
		{"o_path_o_nofollow_opens_the_link", "l", O_PATH | O_NOFOLLOW, 0, true},
		{"a_symlink_is_followed", "l", O_RDWR, 0, true},
		{"a_symlink_to_a_directory", "ld", O_RDONLY | O_DIRECTORY, 0, true},
		{"a_dangling_symlink", "dl", O_RDONLY, -ENOENT, true},
	};
	for (const auto &c : cases) {
		if (c.needs_links && !symlinks_work)
			continue;
		check_eq(c.name, open_result(c.path, c.flags), c.result);
	}
	if (!symlinks_work) {
		print("note: symlink(2) is not available here; the symlink cases were skipped\n");
		return;
	}
	// Without O_EXCL the final link is followed and its missing target created. From here on dl no
	// longer dangles.
	check_eq("o_creat_through_a_dangling_symlink", open_result("dl", O_WRONLY | O_CREAT), 0);
	check("creates_the_link_target", mode_of("nothere") == (S_IFREG | 0644));
	// With both flags the descriptor refers to the link. Had l been followed, fstat would show the
	// regular file f instead.
	const long fd = open("l", O_PATH | O_NOFOLLOW);
	user_stat64 st = {};
	check("an_o_path_descriptor_is_the_link_itself",
	      fd >= 0 && sys_fstat64(fd, &st) == 0 && (st.mode & S_IFMT) == 0xa000);
	if (fd >= 0) {
		char byte;
		check_eq("an_o_path_descriptor_cannot_be_read", sys_read(fd, &byte, 1), -EBADF);
		sys_close(fd);
	}
}

void
creation_and_truncation_checks()
{
	// Requested mode 0666 with 022 masked out gives 0644. The mask belongs to the whole process,
	// so the old one is put back before later cases create files.
	const long old = sys_umask(022);
	check_eq("creation", open_result("m", O_WRONLY | O_CREAT, 0666), 0);
	check_eq("the_umask_leaves_the_mode", mode_of("m"), long(S_IFREG | 0644));
	sys_umask(u32(old));
	const long fd = sys_creat("c", 0600);
	check("creat_gives_a_descriptor", fd >= 0);
	if (fd >= 0) {
		check_eq("creat_opens_write_only", sys_fcntl64(fd, F_GETFL) & O_ACCMODE, long(O_WRONLY));
		// Grows the file without writing to it. The cases below build on this size: 100 after a
		// plain open, 0 after one with O_TRUNC.
		check_eq("creat_grows_by_ftruncate", sys_ftruncate64(fd, 0, 100, 0), 0);
		sys_close(fd);
	}
	check_eq("a_plain_open_keeps_the_size", open_result("c", O_RDONLY), 0);
	check_eq("so_the_size_stays", size_of("c"), 100);
	// POSIX leaves O_TRUNC with O_RDONLY undefined; this pins the Linux behaviour, where the file
	// is emptied although the descriptor cannot write.
	check_eq("o_trunc_read_only_still_truncates", open_result("c", O_RDONLY | O_TRUNC), 0);
	check_eq("to_zero", size_of("c"), 0);
	// Unnamed files: where the file system has them, one opened without O_EXCL may be
	// given a name later, one opened with O_EXCL may not.
	const long tmp = open("d", O_TMPFILE | O_RDWR, 0600);
	// Only -EOPNOTSUPP is accepted as a refusal; any other error fails the case. The cases that
	// need an unnamed file run only when a descriptor came back.
	check("o_tmpfile_opens_or_is_not_supported", tmp >= 0 || tmp == -EOPNOTSUPP);
	if (tmp >= 0) {
		check_eq("an_unnamed_file_can_be_linked",
			 sys_linkat(tmp, "", AT_FDCWD, "d/named", AT_EMPTY_PATH), 0);
		check_eq("and_is_then_found", open_result("d/named", O_RDONLY), 0);
		sys_close(tmp);
		const long excl = open("d", O_TMPFILE | O_RDWR | O_EXCL, 0600);
		check_eq("an_exclusive_unnamed_file_cannot",
			 sys_linkat(excl, "", AT_FDCWD, "d/named2", AT_EMPTY_PATH), -ENOENT);
		sys_close(excl);
		const long saved_umask = sys_umask(077);
		const long masked = open("d", O_TMPFILE | O_RDWR, 0666);
		user_stat64 st = {};
		// The file has no name to stat, so its mode is read through the descriptor: 0666 with 077
		// masked out is 0600.
		check("the_umask_applies_to_unnamed_files",
		      masked >= 0 && sys_fstat64(masked, &st) == 0 && (st.mode & 0777) == 0600);
		sys_close(masked);
		sys_umask(u32(saved_umask));
	}
	const long cloexec = open("f", O_RDONLY | O_CLOEXEC);
	check_eq("o_cloexec_sets_close_on_exec", sys_fcntl64(cloexec, F_GETFD), 1);
	sys_close(cloexec);
}

void
openat_checks()
{
	const long dfd = open("d", O_RDONLY | O_DIRECTORY);
	const long ffd = open("f", O_RDONLY);
	check("directory_descriptor", dfd >= 0 && ffd >= 0);
	// Which number openat returns depends on what is already open, so only its sign is tested, as
	// 1 for true.
	check_eq("openat_relative_to_a_directory", sys_openat(dfd, "t", O_RDONLY, 0) >= 0, 1);
	check_eq("openat_relative_to_a_file", sys_openat(ffd, "t", O_RDONLY, 0), -ENOTDIR);
	check_eq("openat_with_a_bad_descriptor", sys_openat(77, "t", O_RDONLY, 0), -EBADF);
	check_eq("openat_at_the_working_directory", sys_openat(AT_FDCWD, "d/t", O_RDONLY, 0) >= 0,
		 1);
	// The descriptors opened by the checks above are closed with the program.
	sys_close(dfd);
	sys_close(ffd);
}

// n0 -> d and nK -> n(K-1)/. : a walk through nK nests K+1 links. cK -> c(K-1), c0 -> f:
// opening cK follows K+1 links one after the other.
void
symlink_limit_checks()
{
	if (!symlinks_work)
		return;
	char name[16], body[16];
	bool built = sys_symlink("d", "n0") == 0 && sys_symlink("f", "c0") == 0;
	for (int k = 1; built && k <= 8; k++) {
		text_append_number(text_append(name, "n"), k);
		text_append_number(text_append(body, "n"), k - 1);
		int len = 0;
		while (body[len])
			len++;
		// Overwrites the terminator, so for k = 3 the body "n2" becomes "n2/.". The trailing "."
		// is still to be walked when n2 is followed, which makes the links nest; a bare "n2" would
		// be a last component and add only to the total, as in the c chain.
		body[len] = '/';
		body[len + 1] = '.';
		body[len + 2] = '\0';
		built = sys_symlink(body, name) == 0;
	}
	for (int k = 1; built && k <= 40; k++) {
		text_append_number(text_append(name, "c"), k);
		text_append_number(text_append(body, "c"), k - 1);
		built = sys_symlink(body, name) == 0;
	}
	check("symlink_chains_built", built);
	check_eq("eight_nested_links", open_result("n7/t", O_RDONLY), 0);
	// n8 down to n0 is nine links, far below forty, so this -ELOOP can come only from the nesting
	// limit. c40 down to c0 is forty-one links without nesting, so there it is the total that
	// refuses.
	check_eq("nine_nested_links", open_result("n8/t", O_RDONLY), -ELOOP);
	check_eq("forty_links_in_all", open_result("c39", O_RDONLY), 0);
	check_eq("forty_one_links_in_all", open_result("c40", O_RDONLY), -ELOOP);
}

void
name_operation_checks()
{
	bool built = sys_mkdir("r1", 0755) == 0 && sys_mkdir("r1/sub", 0755) == 0 &&
		     sys_mkdir("r2", 0755) == 0 && open_result("r2/x", O_CREAT | O_WRONLY) == 0 &&
		     sys_mkdir("r3", 0755) == 0;
	check("rename_fixture_built", built);
	// The calls run while the array is being initialised, from top to bottom, before the first
	// result is checked. The refused ones must leave the tree intact for those after them; the
	// rename of r1 to r3 succeeds, so a new case that needs r1 belongs above it.
	const struct {
		const char *name;
		long result;
		long expected;
	} cases[] = {
		{"rename_a_directory_over_a_non_empty_one", sys_rename("r1", "r2"), -ENOTEMPTY},
		{"rename_a_directory_over_a_file", sys_rename("r1", "f"), -ENOTDIR},
		{"rename_a_file_over_a_directory", sys_rename("f", "r3"), -EISDIR},
		{"rename_a_directory_below_itself", sys_rename("r1", "r1/sub/r1"), -EINVAL},
		{"rmdir_of_a_non_empty_directory", sys_rmdir("r2"), -ENOTEMPTY},
		{"rmdir_of_a_file", sys_rmdir("f"), -ENOTDIR},
		{"rmdir_of_dot", sys_rmdir("r1/."), -EINVAL},
		{"unlink_of_a_directory", sys_unlink("r1"), -EISDIR},
		{"a_hard_link_to_a_directory", sys_link("r1", "r1link"), -EPERM},
		{"mkdir_of_an_existing_name", sys_mkdir("r1", 0755), -EEXIST},
		{"rename_a_directory_over_an_empty_one", sys_rename("r1", "r3"), 0},
		{"the_old_name_is_gone", open_result("r1", O_RDONLY), -ENOENT},
		{"the_moved_tree_is_there", open_result("r3/sub", O_RDONLY | O_DIRECTORY), 0},
	};
	for (const auto &c : cases)
		check_eq(c.name, c.result, c.expected);
}

void
duplication_checks()
{
	const long fd = open("f", O_RDONLY);
	check_eq("dup2_onto_itself", sys_dup2(fd, fd), fd);
	check_eq("dup3_onto_itself", sys_dup3(fd, fd, 0), -EINVAL);
	check_eq("dup3_with_an_unknown_flag", sys_dup3(fd, 20, 1), -EINVAL);
	check_eq("dup3_with_close_on_exec", sys_dup3(fd, 20, O_CLOEXEC), 20);
	check_eq("sets_close_on_exec", sys_fcntl64(20, F_GETFD), 1);
	check_eq("dup2_keeps_it_clear", sys_dup2(fd, 21), 21);
	check_eq("on_the_copy", sys_fcntl64(21, F_GETFD), 0);
	// Descriptor 30 must not be open here, just as 77 must not be in openat_checks.
	check_eq("dup2_of_a_closed_descriptor", sys_dup2(30, 22), -EBADF);
	sys_close(20);
	sys_close(21);

	u32 saved[2] = {};
	sys_getrlimit(RLIMIT_NOFILE, saved);
	// Only the soft limit, the first element, is lowered. Keeping the hard one lets the saved
	// value be restored later without privilege.
	const u32 limit[2] = {16, saved[1]};
	check_eq("lower_the_open_files_limit", sys_setrlimit(RLIMIT_NOFILE, limit), 0);
	long copies[40];
	int count = 0;
	long last = 0, err = 0;
	// The bound of 40 protects the array: if the limit were not enforced, the loop would end with
	// err still 0 and the -EMFILE case would fail.
	while (count < 40) {
		const long got = sys_dup(fd);
		if (got < 0) {
			err = got;
			break;
		}
		copies[count++] = last = got;
	}
	check_eq("dup_stops_at_the_limit", err, -EMFILE);
	// dup takes the lowest free number and a limit of 16 allows 0 to 15, so the last copy is 15
	// however many descriptors earlier cases left open.
	check_eq("with_the_last_descriptor_below_it", last, 15);
	// The same number, 16, is refused in two ways: dup2 calls it a bad descriptor, F_DUPFD an
	// invalid argument.
	check_eq("dup2_beyond_the_limit", sys_dup2(fd, 16), -EBADF);
	check_eq("f_dupfd_beyond_the_limit", sys_fcntl64(fd, F_DUPFD, 16), -EINVAL);
	while (count > 0)
		sys_close(copies[--count]);
	sys_setrlimit(RLIMIT_NOFILE, saved);
	sys_close(fd);
}

} // namespace

int
main()
{
	const bool ready = fixture_make();
	check("fixture_directory", ready);
	// The groups share one tree and depend on this order. Each must leave f in place, since
	// duplication_checks still opens it at the end. Without the fixture none runs, and the failed
	// fixture case is what gets reported.
	if (ready) {
		open_flag_checks();
		creation_and_truncation_checks();
		openat_checks();
		symlink_limit_checks();
		name_operation_checks();
		duplication_checks();
	}
	return check_summary();
}
