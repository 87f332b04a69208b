// The device-event helper of the uevents test: appends one record per run to the log file
// of that test, its first argument and then every environment string, one per line, and a
// closing "--" line.
#include <uapi/fs/fcntl.h>
#include <usr/program.h>
#include <usr/startup.h>
#include <usr/syscalls.h>

using namespace kernel;
using namespace usr;

namespace {

char record[4096];
unsigned used;

void
append(const char *text)
{
	while (*text && used < sizeof(record) - 1)
		record[used++] = *text++;
}

} // namespace

int
main()
{
	char **argv = startup_argv();
	append("argv1=");
	append(startup_argc() > 1 ? argv[1] : "");
	append("\n");
	for (char **env = startup_envp(); *env; ++env) {
		append(*env);
		append("\n");
	}
	append("--\n");
	// One write, so that records of overlapping runs never interleave.
	long fd = sys_open("/tmp-uevents/log", O_WRONLY | O_CREAT | O_APPEND, 0644);
	if (fd < 0)
		return 1;
	sys_write(fd, record, used);
	sys_close(fd);
	return 0;
}
