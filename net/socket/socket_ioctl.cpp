// The ioctl commands of socket files: the notification owner, the command ranges that
// belong to the device layer, the families of commands a module takes over through a
// hook (bridge, VLAN, DLCI), and everything else through the socket's own ioctl, which
// hands what it does not know to the device layer. Each hook is set and called under its
// own mutex, so that a module cannot go while its hook runs.
#include <kernel/errno.h>
#include <kernel/file/fcntl.h>
#include <kernel/fs/fs.h>
#include <kernel/locking/mutex.h>
#include <kernel/module/kmod.h>
#include <kernel/net/core/net.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/socket.h>
#include <kernel/uaccess/uaccess.h>
#include <uapi/net/sockios.h>
#include <lib/compiler.h>

#include "socket_internal.h"

namespace kernel {

namespace {

mutex br_ioctl_mutex = MUTEX_INITIALIZER(br_ioctl_mutex);
int (*br_ioctl_hook)(net_namespace *net, unsigned cmd, user_ptr<void> arg);
mutex vlan_ioctl_mutex = MUTEX_INITIALIZER(vlan_ioctl_mutex);
int (*vlan_ioctl_hook)(net_namespace *net, user_ptr<void> arg);
mutex dlci_ioctl_mutex = MUTEX_INITIALIZER(dlci_ioctl_mutex);
int (*dlci_ioctl_hook)(unsigned cmd, user_ptr<void> arg);

bool
is_device_command(unsigned cmd)
{
	return (cmd >= SIOCDEVPRIVATE && cmd <= SIOCDEVPRIVATE_LAST) ||
	       (cmd >= SIOCIWFIRST && cmd <= SIOCIWLAST);
}

long
socket_bridge_ioctl(net_namespace *net, unsigned cmd, user_ptr<void> arg)
{
	if (!br_ioctl_hook)
		(void)__request_module(true, "bridge");
	mutex_guard guard(&br_ioctl_mutex);
	return br_ioctl_hook ? br_ioctl_hook(net, cmd, arg) : -ENOPKG;
}

long
socket_vlan_ioctl(net_namespace *net, user_ptr<void> arg)
{
	if (!vlan_ioctl_hook)
		(void)__request_module(true, "8021q");
	mutex_guard guard(&vlan_ioctl_mutex);
	return vlan_ioctl_hook ? vlan_ioctl_hook(net, arg) : -ENOPKG;
}

long
socket_dlci_ioctl(unsigned cmd, user_ptr<void> arg)
{
	if (!dlci_ioctl_hook)
		(void)__request_module(true, "dlci");
	mutex_guard guard(&dlci_ioctl_mutex);
	return dlci_ioctl_hook ? dlci_ioctl_hook(cmd, arg) : -ENOPKG;
}

} // namespace

long
socket_file_ioctl(file *f, unsigned cmd, unsigned long arg)
{
	socket *sock = static_cast<socket *>(f->private_data);
	net_namespace *net = &init_net;
	const user_ptr<void> uarg(arg);

	if (is_device_command(cmd))
		return dev_ioctl(net, cmd, uarg);
	switch (cmd) {
	case FIOSETOWN:
	case SIOCSPGRP: {
		int owner;
		if (get_user(owner, user_ptr<const int>(arg)))
			return -EFAULT;
		f_setown(f, owner, true);
		return 0;
	}
	case FIOGETOWN:
	case SIOCGPGRP:
		return put_user(file_owner_get(f), user_ptr<int>(arg));
	case SIOCGIFBR:
	case SIOCSIFBR:
	case SIOCBRADDBR:
	case SIOCBRDELBR:
		return socket_bridge_ioctl(net, cmd, uarg);
	case SIOCGIFVLAN:
	case SIOCSIFVLAN:
		return socket_vlan_ioctl(net, uarg);
	case SIOCADDDLCI:
	case SIOCDELDLCI:
		return socket_dlci_ioctl(cmd, uarg);
	default: {
		const int err = sock->ops->ioctl(sock, cmd, arg);
		if (err == -EIOCTL_UNKNOWN)
			return dev_ioctl(net, cmd, uarg);
		return err;
	}
	}
}

__init void
brioctl_set(int (*hook)(net_namespace *net, unsigned cmd, user_ptr<void> arg))
{
	mutex_guard guard(&br_ioctl_mutex);
	br_ioctl_hook = hook;
}

__init void
vlan_ioctl_set(int (*hook)(net_namespace *net, user_ptr<void> arg))
{
	mutex_guard guard(&vlan_ioctl_mutex);
	vlan_ioctl_hook = hook;
}

void
dlci_ioctl_set(int (*hook)(unsigned cmd, user_ptr<void> arg))
{
	mutex_guard guard(&dlci_ioctl_mutex);
	dlci_ioctl_hook = hook;
}

} // namespace kernel
