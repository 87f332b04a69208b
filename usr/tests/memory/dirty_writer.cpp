// Dirties more file pages than memory holds, so that reclaim meets dirty pages and they must
// be written back under it, and checks them afterwards (after a reboot, too):
//
//   dirty_writer write PATH KIB   writes KIB KiB to PATH in 4 KiB pages, then syncs it
//   dirty_writer check PATH KIB   reads them back and compares every page
//
// Page i begins with its number and is filled with a byte that depends on it, so a page
// that came back from the wrong place, stale or half written is caught; the filling keeps
// the file small on a compressing file system. Ends with "dirty_writer: ok" or FAIL lines.
#include <uapi/fs/fcntl.h>
#include <usr/print.h>
#include <usr/program.h>
#include <usr/startup.h>
#include <usr/syscalls.h>
#include <usr/text.h>

using namespace kernel;
using namespace usr;

namespace {

constexpr long page = 4096;
char buffer[page];
char expected[page];
unsigned failures;

void
page_make(char *out, long i)
{
	const char fill = char('a' + i % 26);
	for (long k = 0; k < page; k++)
		out[k] = fill;
	char *end = text_append_number(text_append(out, "page "), i);
	*end = '\n';
}

void
fail(const char *what, long i, long err)
{
	if (failures++ < 10)
		print("dirty_writer: FAIL %s at page %ld (%ld)\n", what, i, err);
}

void
file_write(const char *path, long pages)
{
	const long fd = sys_open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
	if (fd < 0)
		return fail("open", 0, fd);
	for (long i = 0; i < pages; i++) {
		page_make(buffer, i);
		const long n = sys_write(fd, buffer, page);
		if (n != page)
			return fail("write", i, n);
	}
	const long synced = sys_fsync(fd);
	if (synced < 0)
		fail("fsync", pages, synced);
	const long closed = sys_close(fd);
	if (closed < 0)
		fail("close", pages, closed);
}

void
file_check(const char *path, long pages)
{
	const long fd = sys_open(path, O_RDONLY, 0);
	if (fd < 0)
		return fail("open", 0, fd);
	for (long i = 0; i < pages; i++) {
		const long n = sys_read(fd, buffer, page);
		if (n != page) {
			fail("read", i, n);
			break;
		}
		page_make(expected, i);
		if (!bytes_equal(buffer, expected, page))
			fail("wrong contents", i, 0);
	}
	if (sys_read(fd, buffer, 1) != 0)
		fail("longer than written", pages, 0);
	sys_close(fd);
}

} // namespace

int
main()
{
	if (startup_argc() < 4) {
		print("usage: dirty_writer write|check PATH KIB\n");
		return 2;
	}
	const char *path = startup_argv()[2];
	const long pages = text_decimal(startup_argv()[3]) / 4;
	if (text_equal(startup_argv()[1], "write"))
		file_write(path, pages);
	else
		file_check(path, pages);
	print("dirty_writer: %s %ld pages\n", startup_argv()[1], pages);
	print(failures ? "dirty_writer: FAIL %u errors\n" : "dirty_writer: ok\n", failures);
	return failures ? 1 : 0;
}
