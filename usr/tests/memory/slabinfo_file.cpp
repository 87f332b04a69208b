// /proc/slabinfo as a program reads it: root's file alone, the version line and the column
// header, one line per cache in fixed columns whose counts agree with each other, the
// kmalloc classes under their final names, and the tuning write read back.
#include <uapi/errno.h>
#include <uapi/fs/stat.h>
#include <usr/check.h>
#include <usr/program.h>
#include <usr/syscalls.h>
#include <usr/text.h>

using namespace kernel;
using namespace usr;

namespace {

constexpr char proc_root[] = "/proc-slabinfo_file";
constexpr char slabinfo[] = "/proc-slabinfo_file/slabinfo";
// line_find and the column check start at sizeof header - 1, the header's length without its NUL,
// so this text must match the file's first two lines byte for byte.
constexpr char header[] =
	"slabinfo - version: 2.1\n"
	"# name            <active_objs> <num_objs> <objsize> <objperslab> <pagesperslab>"
	" : tunables <limit> <batchcount> <sharedfactor>"
	" : slabdata <active_slabs> <num_slabs> <sharedavail>\n";
// "%-17s %6lu %6lu %6u %4u %4d : tunables %4u %4u %4u : slabdata %6lu %6lu %6lu\n": with a
// name and numbers that fit their columns the line is this long (without its newline).
constexpr long line_length = 106;

// Shared by the tests: line_find searches whatever the last read_file left here, so a change to
// the file shows only after another read.
char text[32768];

// One cache's line split into its name and its numbers.
struct cache_line {
	char name[32];
	long active_objs, num_objs, objsize, objperslab, pagesperslab;
	long limit, batchcount, sharedfactor;
	long active_slabs, num_slabs, sharedavail;
	bool columns_right;	// the literals stand where the format puts them
};

const char *
skip_blanks(const char *at)
{
	while (*at == ' ')
		at++;
	return at;
}

// Stops right after the last digit and leaves the following blank in place, because the words
// given to literal begin with a blank.
const char *
number(const char *at, long *value)
{
	at = skip_blanks(at);
	*value = text_decimal(at);
	while (*at >= '0' && *at <= '9')
		at++;
	return at;
}

// Moves *at past word only on a match; on a mismatch *at stays where it was.
bool
literal(const char **at, const char *word)
{
	if (!starts_with(*at, word))
		return false;
	*at += text_length(word);
	return true;
}

// Parses the line at at, of length length (without its newline).
cache_line
line_parse(const char *at, long length)
{
	// Zeroing the whole struct also terminates name, as the loop below copies at most 31
	// characters and adds no NUL.
	cache_line c = {};
	unsigned n = 0;
	while (at[n] != ' ' && n < sizeof c.name - 1) {
		c.name[n] = at[n];
		n++;
	}
	const char *p = at + n;
	p = number(p, &c.active_objs);
	p = number(p, &c.num_objs);
	p = number(p, &c.objsize);
	p = number(p, &c.objperslab);
	p = number(p, &c.pagesperslab);
	bool ok = literal(&p, " : tunables ");
	p = number(p, &c.limit);
	p = number(p, &c.batchcount);
	p = number(p, &c.sharedfactor);
	ok = ok && literal(&p, " : slabdata ");
	p = number(p, &c.active_slabs);
	p = number(p, &c.num_slabs);
	p = number(p, &c.sharedavail);
	// A longer name or a seven-digit objsize pushes the rest of the line to the right. An objsize
	// of 4194304, for example, gives 107 characters instead of 106, so such a line need only parse
	// exactly to its end.
	const bool fits = n <= 17 && c.objsize < 1000000;
	// The offsets follow from the format: 17 for the name, then 48 after five numbers (17 + 7 + 7
	// + 7 + 5 + 5), and 74 after the 12 characters of " : tunables " and 14 of its numbers.
	c.columns_right = ok && p == at + length &&
			  (!fits || (length == line_length && at[17] == ' ' && at[48] == ' ' &&
				     at[74] == ' '));
	return c;
}

// Needs text to begin with the header. The whole name must match, and *out is left untouched when
// no line has it.
bool
line_find(const char *name, cache_line *out)
{
	const char *at = text + sizeof header - 1;
	while (*at) {
		const char *end = at;
		while (*end && *end != '\n')
			end++;
		cache_line c = line_parse(at, end - at);
		if (text_equal(c.name, name)) {
			*out = c;
			return true;
		}
		at = *end ? end + 1 : end;
	}
	return false;
}

void
the_file_is_root_s_alone()
{
	user_stat64 st = {};
	check_eq("stat", sys_stat64(slabinfo, &st), 0);
	check_eq("mode_0600", st.mode & 0777, 0600);
	check_eq("owned_by_root", st.uid, 0);
}

void
every_line_is_in_its_columns_and_consistent()
{
	const long n = read_file(slabinfo, text, sizeof text);
	check("read", n > long(sizeof header), "short read");
	check("header", starts_with(text, header));
	long lines = 0, bad_columns = 0, bad_counts = 0;
	const char *first_bad = "";
	static char bad_line[160];
	for (const char *at = text + sizeof header - 1; *at;) {
		const char *end = at;
		while (*end && *end != '\n')
			end++;
		// A last line without its newline may be cut short by the buffer, so it is not judged.
		if (!*end)
			break;
		const cache_line c = line_parse(at, end - at);
		lines++;
		// Every slab holds the same number of objects, so 3 slabs of 32 must be listed as 96
		// objects, whether in use or not.
		const bool counts = c.active_objs <= c.num_objs &&
				    c.num_objs == c.num_slabs * c.objperslab &&
				    c.active_slabs <= c.num_slabs && c.objperslab > 0 &&
				    c.pagesperslab > 0 && c.limit >= c.batchcount;
		if (!c.columns_right || !counts) {
			bad_columns += !c.columns_right;
			bad_counts += !counts;
			// Only the first bad line is kept, cut to 159 characters, and both checks below show
			// it whichever rule it broke.
			if (!*first_bad) {
				long k = 0;
				for (; k < end - at && k < long(sizeof bad_line) - 1; k++)
					bad_line[k] = at[k];
				bad_line[k] = '\0';
				first_bad = bad_line;
			}
		}
		at = end + 1;
	}
	// Without a minimum, a file with no cache lines would pass the two checks after this one.
	check("several_caches", lines > 10);
	check("columns", bad_columns == 0, first_bad);
	check("counts_agree", bad_counts == 0, first_bad);
	cache_line c;
	check("kmalloc_128_listed", line_find("kmalloc-128", &c) && c.objsize == 128);
	check("kmalloc_4194304_listed", line_find("kmalloc-4194304", &c));
	check("kmem_cache_listed", line_find("kmem_cache", &c));
	check("no_kmalloc_node", !line_find("kmalloc-node", &c));
}

void
a_tuning_write_is_read_back()
{
	// Looks in the text that every_line_is_in_its_columns_and_consistent read, so that test has to
	// run first.
	cache_line before;
	if (!line_find("kmalloc-256", &before)) {
		check("kmalloc_256_listed", false);
		return;
	}
	// An accepted write returns its full length, and the string is 19 characters long.
	check_eq("tune", write_file(slabinfo, "kmalloc-256 60 30 0"), 19);
	(void)read_file(slabinfo, text, sizeof text);
	cache_line after;
	check("tuned_line", line_find("kmalloc-256", &after) && after.limit == 60 &&
				    after.batchcount == 30 && after.sharedfactor == 0);
	// The old values are written back in the order the file takes them: limit, batchcount,
	// sharedfactor.
	char restore[64];
	char *at = text_append(restore, "kmalloc-256 ");
	at = text_append_number(at, before.limit);
	at = text_append(at, " ");
	at = text_append_number(at, before.batchcount);
	at = text_append(at, " ");
	(void)text_append_number(at, before.sharedfactor);
	check_eq("restore", write_file(slabinfo, restore), long(text_length(restore)));
	check_eq("unknown_cache", write_file(slabinfo, "no-such-cache 60 30 0"), -EINVAL);
	check_eq("missing_numbers", write_file(slabinfo, "kmalloc-256 60"), -EINVAL);
}

} // namespace

int
main()
{
	(void)sys_mkdir(proc_root, 0755);
	const long mounted = sys_mount("proc", proc_root, "proc", 0, nullptr);
	check_eq("mount_proc", mounted, 0);
	if (mounted == 0) {
		the_file_is_root_s_alone();
		every_line_is_in_its_columns_and_consistent();
		a_tuning_write_is_read_back();
		(void)sys_umount(proc_root);
	}
	(void)sys_rmdir(proc_root);
	return check_summary();
}
