// The room a test program works in.
#include <uapi/errno.h>
#include <uapi/fs/fcntl.h>
#include <uapi/mman.h>
#include <uapi/fs/stat.h>
#include <usr/fixture.h>
#include <usr/syscalls.h>
#include <usr/text.h>

namespace usr {

bool
enter_fixture_dir(const char *prefix)
{
	char dir[64];
	if (text_length(prefix) + 3 > sizeof dir)
		return false;
	text_append_number(text_append(dir, prefix), sys_getpid() % 100);
	return sys_mkdir(dir, 0777) == 0 && sys_chdir(dir) == 0;
}

void
low_descriptors_fill()
{
	for (int fd = 0; fd < 3; fd++) {
		if (sys_fcntl64(fd, kernel::F_GETFD) == -kernel::EBADF)
			(void)sys_open("/", kernel::O_RDONLY, 0);
	}
}

bool
mount_at(const char *dir, const char *type)
{
	if (sys_mkdir(dir, 0755) != 0 && sys_mkdir(dir, 0755) != -kernel::EEXIST)
		return false;
	return sys_mount(type, dir, type, 0, nullptr) == 0;
}

long
free_bytes(const char *dir)
{
	kernel::user_statfs st = {};
	const long err = sys_statfs(dir, &st);
	return err ? err : long(st.bavail) * long(st.bsize);
}

char *
scratch_pages(unsigned long pages)
{
	constexpr unsigned long page_bytes = 4096;
	const long addr = sys_mmap2(0, pages * page_bytes, kernel::PROT_READ | kernel::PROT_WRITE,
				    kernel::MAP_PRIVATE | kernel::MAP_ANONYMOUS, -1, 0);
	if (addr <= 0 && addr >= -4096)
		return nullptr;
	return reinterpret_cast<char *>(addr);
}

} // namespace usr
