// The core-dump helper of the pipe tests: started by the kernel as "core_helper <report>
// <words...>", it reads the core from its standard input to the end and writes to <report>
// one line per further argument with its length and text, then the bytes read and the first
// four of them. With "crash" as its first word it dies of SIGSEGV instead.
#include <uapi/fs/fcntl.h>
#include <usr/program.h>
#include <usr/startup.h>
#include <usr/syscalls.h>
#include <usr/text.h>

using namespace kernel;
using namespace usr;

namespace {

char input[4096];
char report[8192];

} // namespace

int
main()
{
	const int argc = startup_argc();
	char **argv = startup_argv();
	if (argc < 2)
		return 1;
	if (argc > 2 && text_equal(argv[2], "crash"))
		*reinterpret_cast<volatile int *>(0x10) = 1;
	long total = 0;
	char first[4] = {};
	for (;;) {
		const long n = sys_read(0, input, sizeof input);
		if (n <= 0)
			break;
		for (long i = 0; i < n && total + i < 4; i++)
			first[total + i] = input[i];
		total += n;
	}
	char *at = report;
	for (int i = 2; i < argc; i++) {
		at = text_append_number(at, long(text_length(argv[i])));
		at = text_append(at, " ");
		at = text_append(at, text_length(argv[i]) < 64 ? argv[i] : "long");
		at = text_append(at, "\n");
	}
	at = text_append(at, "bytes ");
	at = text_append_number(at, total);
	at = text_append(at, first[0] == 0x7f && first[1] == 'E' && first[2] == 'L' && first[3] == 'F'
			     ? " elf\n" : " other\n");
	const long fd = sys_open(argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0644);
	if (fd < 0)
		return 2;
	(void)sys_write(fd, report, long(at - report));
	sys_close(fd);
	return 0;
}
