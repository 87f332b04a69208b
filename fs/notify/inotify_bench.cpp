// What inotify costs per event delivered: a one-byte write to a watched file, the event
// queued on the instance, and its 16-byte record read back.
#include <kernel/file/open.h>
#include <kernel/file/read_write.h>
#include <kernel/fs/notify/inotify.h>
#include <kernel/fs/name_ops.h>
#include <kernel/kbench.h>
#include <ktest/file_test_fixture.h>
#include <uapi/fs/fcntl.h>
#include <uapi/fs/inotify.h>

namespace kernel {

namespace {

constexpr u32 ROUNDS = 64;
const char watched[] = "/inotify-bench";

} // namespace

KBENCH(inotify_event_delivered_and_read, "event")
{
	private_table_fixture tab;
	const long fd = sys_open(kernel_as_user(watched), O_CREAT | O_RDWR, 0600);
	const long in = sys_inotify_init1(IN_NONBLOCK);
	if (fd < 0 || in < 0)
		return 1;
	if (sys_inotify_add_watch(int(in), kernel_as_user(watched), IN_MODIFY) <= 0)
		return 1;
	char byte = 'x';
	inotify_event record;
	kbench_setup_done();
	for (u32 i = 0; i < ROUNDS; i++) {
		(void)sys_write(unsigned(fd), kernel_as_user(&byte), 1);
		(void)sys_read(unsigned(in), kernel_as_user(reinterpret_cast<char *>(&record)),
			       sizeof record);
	}
	kbench_teardown_begins();
	(void)sys_unlink(kernel_as_user(watched));
	return ROUNDS;
}

} // namespace kernel
