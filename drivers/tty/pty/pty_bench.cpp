// What a byte costs through a pseudo-terminal pair: blocks of 1024 bytes written to a raw
// master and read back from a raw slave, through the master's discipline, the slave's flip
// buffer, its feed work and the slave's discipline.
#include <kernel/file/file.h>
#include <kernel/file/read_write.h>
#include <kernel/fs/fs.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/mount.h>
#include <kernel/fs/name_ops.h>
#include <kernel/kbench.h>
#include <lib/err.h>
#include <lib/text/vsprintf.h>
#include <uapi/fs/fcntl.h>
#include <uapi/dev/ioctls.h>
#include <uapi/fs/stat.h>
#include <uapi/dev/termbits.h>

namespace kernel {

namespace {

constexpr u32 ROUNDS = 16;
constexpr u32 BLOCK = 1024;
constexpr u32 PTMX_NODE_DEV = (5 << 8) | 2;	// the mknod encoding
const char ptmx_node[] = "/kbench-ptmx";
const char pts_dir[] = "/kbench-pts";

template <typename T>
user_ptr<T>
as_user(T *p)
{
	return user_ptr<T>(reinterpret_cast<uintptr_t>(p));
}

long
file_ioctl(file *f, unsigned cmd, void *arg)
{
	return f->ops->unlocked_ioctl(f, cmd, reinterpret_cast<unsigned long>(arg));
}

// A master and its slave opened on a devpts mount of the benchmark's own, both raw.
struct pty_pair_fixture {
	file *master = nullptr;
	file *slave = nullptr;
	bool mounted = false;

	pty_pair_fixture()
	{
		(void)sys_mknod(as_user(ptmx_node), S_IFCHR | 0600, PTMX_NODE_DEV);
		(void)sys_mkdir(as_user(pts_dir), 0755);
		mounted = !sys_mount(as_user(const_cast<char *>("devpts")),
				     as_user(const_cast<char *>(pts_dir)),
				     as_user(const_cast<char *>("devpts")), 0, user_ptr<void>());
		file *m = filp_open(ptmx_node, O_RDWR | O_NOCTTY, 0);
		if (IS_ERR(m))
			return;
		master = m;
		int index = -1, unlock = 0;
		if (file_ioctl(master, TIOCGPTN, &index) || file_ioctl(master, TIOCSPTLCK, &unlock))
			return;
		char name[32];
		snprintf(name, sizeof name, "%s/%d", pts_dir, index);
		file *s = filp_open(name, O_RDWR | O_NOCTTY, 0);
		if (IS_ERR(s))
			return;
		slave = s;
		termios t;
		if (file_ioctl(slave, TCGETS2, &t))
			return;
		t.c_iflag = t.c_oflag = t.c_lflag = 0;
		t.c_cc[VMIN] = 1;
		t.c_cc[VTIME] = 0;
		(void)file_ioctl(slave, TCSETS2, &t);
	}
	~pty_pair_fixture()
	{
		if (slave)
			fput(slave);
		if (master)
			fput(master);
		fput_deferred_flush();
		if (mounted)
			(void)sys_umount2(as_user(pts_dir), 0);
		(void)sys_unlink(as_user(ptmx_node));
	}
	bool ready() const { return master && slave; }
};

} // namespace

KBENCH(pty_master_to_slave, "byte")
{
	pty_pair_fixture pair;
	if (!pair.ready())
		return 1;
	static char out[BLOCK], in[BLOCK];
	for (u32 i = 0; i < BLOCK; i++)
		out[i] = char('a' + i % 26);
	u32 moved = 0;
	kbench_setup_done();
	for (u32 round = 0; round < ROUNDS; round++) {
		s64 pos = 0;
		if (vfs_write(pair.master, as_user<const char>(out), BLOCK, &pos) != BLOCK)
			break;
		for (u32 got = 0; got < BLOCK;) {
			ssize_t n = vfs_read(pair.slave, as_user(in + got), BLOCK - got, &pos);
			if (n <= 0)
				break;
			got += u32(n);
			moved += u32(n);
		}
	}
	kbench_teardown_begins();
	// Only the bytes that arrived count; a broken pair reports its whole cost per byte.
	return moved ? moved : 1;
}

} // namespace kernel
