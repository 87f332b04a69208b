// The VLAN socket ioctl: one 56-byte record whose command creates and deletes VLAN devices,
// sets their priority maps, naming type and flags, and reads their real device and id.
#include <kernel/cred/capability.h>
#include <kernel/errno.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/uaccess/uaccess.h>

#include "vlan.h"

namespace kernel {

namespace {

// Serves one request per call. vlan_socket_ioctl copies the record in, takes RTNL, looks up a
// device where the command needs one and tests the caller's capability, and run_command then
// dispatches on the command. Just the two commands that read the real device's name and the id
// copy the record back. Commands 4 and 5 have numbers but no case, so they end in -EOPNOTSUPP.
enum : int {
	ADD_VLAN_CMD = 0,
	DEL_VLAN_CMD = 1,
	SET_VLAN_INGRESS_PRIORITY_CMD = 2,
	SET_VLAN_EGRESS_PRIORITY_CMD = 3,
	GET_VLAN_INGRESS_PRIORITY_CMD = 4,
	GET_VLAN_EGRESS_PRIORITY_CMD = 5,
	SET_VLAN_NAME_TYPE_CMD = 6,
	SET_VLAN_FLAG_CMD = 7,
	GET_VLAN_REALDEV_NAME_CMD = 8,
	GET_VLAN_VID_CMD = 9,
};

// Copied whole from and to user memory, so the layout is fixed: cmd at 0, device1 at 4, the union
// at 28, vlan_qos at 52, pad at 54.
struct vlan_ioctl_args {
	int cmd;
	char device1[24];
	union {
		char device2[24];
		int VID;
		unsigned skb_priority;
		unsigned name_type;
		unsigned bind_type;
		unsigned flag;
	} u;
	short vlan_qos;
	short pad;
};
static_assert(sizeof(vlan_ioctl_args) == 56 && __builtin_offsetof(vlan_ioctl_args, u) == 28 &&
	      __builtin_offsetof(vlan_ioctl_args, vlan_qos) == 52);

// A command left out here reaches run_command with a null dev, so each case there that uses dev
// must be listed.
bool
needs_device(int cmd)
{
	switch (cmd) {
	case ADD_VLAN_CMD:
	case DEL_VLAN_CMD:
	case SET_VLAN_INGRESS_PRIORITY_CMD:
	case SET_VLAN_EGRESS_PRIORITY_CMD:
	case SET_VLAN_FLAG_CMD:
	case GET_VLAN_REALDEV_NAME_CMD:
	case GET_VLAN_VID_CMD:
		return true;
	default:
		return false;
	}
}

bool
needs_admin(int cmd)
{
	switch (cmd) {
	case ADD_VLAN_CMD:
	case DEL_VLAN_CMD:
	case SET_VLAN_INGRESS_PRIORITY_CMD:
	case SET_VLAN_EGRESS_PRIORITY_CMD:
	case SET_VLAN_NAME_TYPE_CMD:
	case SET_VLAN_FLAG_CMD:
		return true;
	default:
		return false;
	}
}

// Runs under RTNL. For ADD_VLAN_CMD dev is the real device to build on; for the other commands
// that need one it is the VLAN device itself.
int
run_command(net_namespace *net, vlan_ioctl_args &args, net_device *dev, user_ptr<void> arg)
{
	switch (args.cmd) {
	case ADD_VLAN_CMD:
		return vlan_device_create(net, dev, static_cast<u16>(args.u.VID));
	case DEL_VLAN_CMD:
		vlan_device_unregister(dev, nullptr);
		return 0;
	case SET_VLAN_INGRESS_PRIORITY_CMD:
		vlan_set_ingress_priority(dev, args.u.skb_priority, static_cast<u16>(args.vlan_qos));
		return 0;
	case SET_VLAN_EGRESS_PRIORITY_CMD:
		return vlan_set_egress_priority(dev, args.u.skb_priority,
						static_cast<u16>(args.vlan_qos));
	case SET_VLAN_NAME_TYPE_CMD:
		// Types 0 to 3 match the switch in vlan_device_create, where 3 takes the default branch.
		if (args.u.name_type >= 4)
			return -EINVAL;
		vlan_name_type = static_cast<u16>(args.u.name_type);
		return 0;
	case SET_VLAN_FLAG_CMD:
		// vlan_qos acts as the on/off switch and flag as the mask: flag 1 with vlan_qos 0 clears
		// bit 0, with vlan_qos 1 sets it.
		return vlan_change_flags(dev, args.vlan_qos ? args.u.flag : 0, args.u.flag);
	case GET_VLAN_REALDEV_NAME_CMD:
		vlan_get_real_dev_name(dev, args.u.device2);
		return copy_to_user(arg, &args, sizeof args) ? -EFAULT : 0;
	case GET_VLAN_VID_CMD:
		args.u.VID = vlan_dev_priv(dev)->vlan_id;
		return copy_to_user(arg, &args, sizeof args) ? -EFAULT : 0;
	default:
		return -EOPNOTSUPP;
	}
}

} // namespace

int
vlan_socket_ioctl(net_namespace *net, user_ptr<void> arg)
{
	vlan_ioctl_args args;
	if (copy_from_user(&args, arg, sizeof args))
		return -EFAULT;
	args.device1[23] = 0;
	// The integers of the union lie in its first four bytes, so ending device2 at byte 23 leaves
	// them intact.
	args.u.device2[23] = 0;
	// Held to the return: the lookup below takes no reference, and RTNL keeps dev registered
	// meanwhile.
	rtnl_guard guard;
	net_device *dev = nullptr;
	if (needs_device(args.cmd)) {
		dev = __dev_get_by_name(net, args.device1);
		if (!dev)
			return -ENODEV;
		if (args.cmd != ADD_VLAN_CMD && !is_vlan_dev(dev))
			return -EINVAL;
	}
	if (needs_admin(args.cmd) && !capable(CAP_NET_ADMIN))
		return -EPERM;
	return run_command(net, args, dev, arg);
}

} // namespace kernel
