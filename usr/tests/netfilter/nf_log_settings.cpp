// Netfilter logging as user space sees it: /proc/net/netfilter/nf_log, one line per family
// with the bound logger and the registered ones, and the settings net/netfilter/nf_log/N,
// which bind a registered logger by name and unbind it with "NONE". With no logger
// registered (as after boot) it checks the empty state and the refusals; when the test
// image's logger "testlog" is registered for family 2 it binds and unbinds it. On a proc
// mount of its own; the exit status is the number of failed cases.
#include <uapi/errno.h>
#include <uapi/fs/fcntl.h>
#include <usr/check.h>
#include <usr/program.h>
#include <usr/syscalls.h>
#include <usr/text.h>

using namespace kernel;
using namespace usr;

namespace {

constexpr const char *PROC = "/proc-nf_log";
constexpr const char *nf_log_file = "/proc-nf_log/net/netfilter/nf_log";
constexpr const char *setting2 = "/proc-nf_log/sys/net/netfilter/nf_log/2";
constexpr const char *setting3 = "/proc-nf_log/sys/net/netfilter/nf_log/3";

// The file's text with family 2's line replaced.
void
nf_log_text(char *out, const char *line2)
{
	char *at = out;
	*at = '\0';
	for (int pf = 0; pf < 13; pf++) {
		if (pf == 2) {
			at = text_append(at, line2);
			continue;
		}
		at = text_append(at, pf < 10 ? " " : "");
		at = text_append_number(at, pf);
		at = text_append(at, " NONE ()\n");
	}
}

// The n bytes at text written in one call: the count or the negative error.
long
write_bytes(const char *path, const char *text, long n)
{
	const long fd = sys_open(path, O_WRONLY, 0);
	if (fd < 0)
		return fd;
	const long ret = sys_write(int(fd), text, n);
	(void)sys_close(int(fd));
	return ret;
}

void
check_no_logger_state()
{
	char want[512];
	nf_log_text(want, " 2 NONE ()\n");
	check_file_text("nf_log_lists_no_logger_after_boot", nf_log_file, want);
	check_file_text("a_family_without_logger_reads_none", setting2, "NONE\n");
	check("every_family_has_a_setting",
	      path_exists("/proc-nf_log/sys/net/netfilter/nf_log/0") &&
		      path_exists("/proc-nf_log/sys/net/netfilter/nf_log/12") &&
		      !path_exists("/proc-nf_log/sys/net/netfilter/nf_log/13"));
	check_eq("none_as_echo_writes_it_unbinds", write_file(setting2, "NONE\n"), 5);
	check_eq("none_without_newline_unbinds", write_file(setting2, "NONE"), 4);
	check_eq("an_unknown_logger_is_refused", write_file(setting2, "testlog\n"), -ENOENT);
	check_eq("none_with_two_newlines_is_no_name", write_file(setting2, "NONE\n\n"), -ENOENT);
	check_eq("none_with_embedded_junk_is_no_name", write_bytes(setting2, "NO\0NE", 5), -ENOENT);
	char longer[100];
	char *at = text_append(longer, "NONE");
	while (at < longer + 80)
		*at++ = 'x';
	*at = '\0';
	check_eq("a_long_text_is_refused_by_its_first_64_bytes", write_file(setting2, longer),
		 -ENOENT);
}

void
check_testlog_binding()
{
	char want[512];
	nf_log_text(want, " 2 NONE (testlog)\n");
	check_file_text("nf_log_lists_the_registered_logger", nf_log_file, want);
	check_eq("echo_binds_the_logger", write_file(setting2, "testlog\n"), 8);
	check_file_text("the_setting_names_the_bound_logger", setting2, "testlog\n");
	nf_log_text(want, " 2 testlog (testlog)\n");
	check_file_text("nf_log_shows_the_binding", nf_log_file, want);
	check_eq("an_unknown_name_keeps_the_binding", write_file(setting2, "other\n"), -ENOENT);
	check_file_text("the_binding_stayed", setting2, "testlog\n");
	check_eq("a_family_without_the_logger_refuses_it", write_file(setting3, "testlog"), -ENOENT);
	check_eq("echo_none_unbinds", write_file(setting2, "NONE\n"), 5);
	check_file_text("the_setting_reads_none_again", setting2, "NONE\n");
	check_eq("the_name_matches_without_case_as_a_prefix",
		 write_file(setting2, "TESTLOG-and-more"), 16);
	check_file_text("the_prefix_bound_the_logger", setting2, "testlog\n");
	check_eq("and_unbinds_again", write_file(setting2, "NONE"), 4);
}

} // namespace

int
main()
{
	const long made = sys_mkdir(PROC, 0755);
	if ((made && made != -EEXIST) || sys_mount("proc", PROC, "proc", 0, 0) != 0) {
		check("mounts", false, "cannot mount proc");
		return check_summary();
	}
	char text[512];
	(void)read_file(nf_log_file, text, sizeof text);
	if (text_find(text, "(testlog)"))
		check_testlog_binding();
	else
		check_no_logger_state();
	(void)sys_umount2(PROC, 0);
	return check_summary();
}
