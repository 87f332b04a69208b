// Memory pressure from anonymous memory that nothing can take back (there is no swap):
// maps and touches 64 KiB at a time until the dentry cache has shrunk by a tenth, or until
// free memory plus the page cache would fall below the floor given in KiB as the first
// argument (1024 when none is), so that reclaim must empty the page cache and shrink the
// dentry and inode caches, but the allocations never need more than reclaim can give.
// Prints the counts of /proc/sys/fs before and after:
//
//   pressure: touched K KiB
//   pressure: dentries A -> B, inodes C -> D
#include <uapi/mman.h>
#include <usr/print.h>
#include <usr/program.h>
#include <usr/startup.h>
#include <usr/syscalls.h>
#include <usr/text.h>

using namespace kernel;
using namespace usr;

namespace {

constexpr long chunk = 64 * 1024;
constexpr long page = 4096;
char text[2048];

long
meminfo_kb(const char *label)
{
	if (read_file("/proc/meminfo", text, sizeof text) <= 0)
		return -1;
	const char *at = text_find(text, label);
	if (!at)
		return -1;
	at += text_length(label);
	while (*at == ' ')
		at++;
	return text_decimal(at);
}

long
first_number(const char *path)
{
	return read_file(path, text, sizeof text) > 0 ? text_decimal(text) : -1;
}

} // namespace

int
main()
{
	const long floor = startup_argc() > 1 ? text_decimal(startup_argv()[1]) : 1024;
	const long dentries = first_number("/proc/sys/fs/dentry-state");
	const long inodes = first_number("/proc/sys/fs/inode-nr");
	long touched = 0;
	while (meminfo_kb("MemFree:") + meminfo_kb("Cached:") - chunk / 1024 > floor &&
	       first_number("/proc/sys/fs/dentry-state") > dentries - dentries / 10) {
		const long at = sys_mmap(0, chunk, PROT_READ | PROT_WRITE,
					 MAP_ANONYMOUS | MAP_PRIVATE | MAP_NORESERVE, -1, 0);
		if (at < 0 && at > -4096) {
			print("pressure: mmap failed (%ld)\n", at);
			break;
		}
		for (long off = 0; off < chunk; off += page)
			reinterpret_cast<volatile char *>(at)[off] = 1;
		touched += chunk / 1024;
	}
	print("pressure: touched %ld KiB\n", touched);
	print("pressure: dentries %ld -> %ld, inodes %ld -> %ld\n", dentries,
	      first_number("/proc/sys/fs/dentry-state"), inodes, first_number("/proc/sys/fs/inode-nr"));
	return 0;
}
