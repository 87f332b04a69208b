// Running part of a test program as an ordinary user.
#include <usr/syscalls.h>
#include <usr/user.h>

namespace usr {

long
as_ordinary_user(int (*body)())
{
	const long child = sys_fork();
	if (child == 0) {
		if (sys_setgroups(0, nullptr) || sys_setresgid(1000, 1000, 1000) ||
		    sys_setresuid(1000, 1000, 1000))
			sys_exit(100);
		sys_exit(body());
	}
	int status = -1;
	if (child < 0 || sys_wait4(child, &status, 0, 0) != child)
		return -1;
	return (status >> 8) & 0xff;
}

} // namespace usr
