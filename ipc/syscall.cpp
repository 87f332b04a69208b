// ipc(2): the one entry through which o32 user space reaches every System V IPC call. The
// call number is the low half of the first argument; the high half is a version that
// changes how msgrcv and shmat take their arguments.
#include <kernel/errno.h>
#include <kernel/ipc/ipc.h>
#include <kernel/uaccess/uaccess.h>

#include "ipc_internal.h"

namespace kernel {

namespace {

long
ipc_semctl(int first, int second, int third, user_ptr<void> ptr)
{
	if (!ptr.unsafe_address())
		return -EINVAL;
	u32 arg;
	if (get_user(arg, user_ptr_cast<const u32>(ptr)))
		return -EFAULT;
	return sysv_semctl(first, second, third, arg);
}

long
ipc_msgrcv(u32 version, int first, int second, int third, user_ptr<void> ptr, long fifth)
{
	if (version != 0)
		return sysv_msgrcv(first, ptr, second, fifth, third);
	if (!ptr.unsafe_address())
		return -EINVAL;
	ipc_kludge k;
	if (copy_from_user(&k, ptr, sizeof k))
		return -EFAULT;
	return sysv_msgrcv(first, user_ptr<void>(k.msgp), second, k.msgtyp, third);
}

long
ipc_shmat(u32 version, int first, int second, int third, user_ptr<void> ptr)
{
	if (version == 1)
		return -EINVAL;
	u32 attached = 0;
	const long err = sysv_shmat(first, u32(ptr.unsafe_address()), second, &attached);
	if (err)
		return err;
	return put_user(attached, user_ptr<u32>(u32(third))) ? -EFAULT : 0;
}

} // namespace

long
sys_ipc(u32 call, int first, int second, int third, user_ptr<void> ptr, long fifth)
{
	const u32 version = call >> 16;
	switch (call & 0xffff) {
	case IPCCALL_SEMOP:
		return sysv_semtimedop(first, user_ptr_cast<sembuf>(ptr), u32(second),
				       user_ptr<const void>());
	case IPCCALL_SEMGET:
		return sysv_semget(first, second, third);
	case IPCCALL_SEMCTL:
		return ipc_semctl(first, second, third, ptr);
	case IPCCALL_SEMTIMEDOP:
		return sysv_semtimedop(first, user_ptr_cast<sembuf>(ptr), u32(second),
				       user_ptr<const void>(u32(fifth)));
	case IPCCALL_MSGSND:
		return sysv_msgsnd(first, ptr, second, third);
	case IPCCALL_MSGRCV:
		return ipc_msgrcv(version, first, second, third, ptr, fifth);
	case IPCCALL_MSGGET:
		return sysv_msgget(first, second);
	case IPCCALL_MSGCTL:
		return sysv_msgctl(first, second, ptr);
	case IPCCALL_SHMAT:
		return ipc_shmat(version, first, second, third, ptr);
	case IPCCALL_SHMDT:
		return sysv_shmdt(u32(ptr.unsafe_address()));
	case IPCCALL_SHMGET:
		return sysv_shmget(first, u32(second), third);
	case IPCCALL_SHMCTL:
		return sysv_shmctl(first, second, ptr);
	}
	return -ENOSYS;
}

} // namespace kernel
