// Wireless-extension commands from user space: the permission check, the driver's handler
// for the command (or its own ioctl operation), and the move of the command's argument
// between user space and the kernel within the sizes fixed per command.
#include <kernel/cred/capability.h>
#include <kernel/errno.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/net/dev/wext.h>
#include <lib/string.h>
#include <uapi/capability.h>
#include <uapi/net/if.h>
#include <uapi/net/sockios.h>

#include "wext_private.h"

namespace kernel {

namespace {

constexpr u8 K_CHAR = 2, K_UINT = 4, K_FREQ = 5, K_ADDR = 6, K_POINT = 8,
	     K_PARAM = 9, K_QUAL = 10;

constexpr wext_descriptor none{};

constexpr wext_descriptor
kind(u8 k, u32 flags = 0)
{
	return {k, 0, 0, 0, 0, flags};
}

constexpr wext_descriptor
point(u16 token, u16 min, u16 max, u32 flags = 0)
{
	return {K_POINT, 0, token, min, max, flags};
}

constexpr wext_descriptor standard[] = {
	/* 8B00 */ none, kind(K_CHAR, 0x1), kind(K_PARAM, 0x2), kind(K_PARAM, 0x1),
	/* 8B04 */ kind(K_FREQ, 0x2), kind(K_FREQ, 0x1), kind(K_UINT, 0x2), kind(K_UINT, 0x1),
	/* 8B08 */ kind(K_PARAM), kind(K_PARAM), none, point(1, 0, 568, 0x1),
	/* 8B0C */ none, point(24, 0, 16, 0x8), none, point(1, 0, 32, 0x1),
	/* 8B10 */ point(16, 0, 8), point(20, 0, 8), point(28, 1, 1), point(28, 1, 1),
	/* 8B14 */ kind(K_ADDR), kind(K_ADDR, 0x1), point(1, 20, 20), point(20, 0, 64, 0x8),
	/* 8B18 */ point(1, 0, 316), point(1, 0, 4096, 0x8), point(1, 0, 32, 0x2),
	/* 8B1B */ point(1, 0, 32, 0x1), point(1, 0, 32), point(1, 0, 32), none, none,
	/* 8B20 */ kind(K_PARAM), kind(K_PARAM), kind(K_PARAM), kind(K_PARAM),
	/* 8B24 */ kind(K_PARAM), kind(K_PARAM), kind(K_PARAM), kind(K_PARAM),
	/* 8B28 */ kind(K_PARAM), kind(K_PARAM), point(1, 0, 64, 0x6), point(1, 0, 64, 0x5),
	/* 8B2C */ kind(K_PARAM), kind(K_PARAM), none, none,
	/* 8B30 */ point(1, 0, 1024), point(1, 0, 1024), kind(K_PARAM), kind(K_PARAM),
	/* 8B34 */ point(1, 40, 104), point(1, 40, 104), point(1, 36, 36),
};
static_assert(sizeof standard / sizeof standard[0] == 55);

constexpr wext_descriptor events[] = {
	kind(K_ADDR), kind(K_QUAL), point(1, 0, 256), kind(K_ADDR), kind(K_ADDR),
	point(1, 0, 1024), point(1, 0, 28), point(1, 0, 1024), point(1, 0, 1024), point(1, 0, 24),
};

constexpr u32 FLAG_EVENT = 0x2, FLAG_NO_EXTRA = 0x4, FLAG_LARGE_GET = 0x8;

bool
is_set(unsigned cmd)
{
	return !(cmd & 1);
}

const wext_handler_table *
handlers_of(const net_device *dev)
{
	return static_cast<const wext_handler_table *>(dev->wireless_handlers);
}

// Text commands may count the terminating zero: the handler sees the length without it.
int
text_length_adjust(const wext_point *p, unsigned cmd, const wext_descriptor *d, bool *adjusted)
{
	*adjusted = false;
	if (cmd < 0x8B1A || cmd > 0x8B1D)
		return 0;
	if (p->length == d->max_tokens + 1) {
		*adjusted = true;
		return 0;
	}
	if (!is_set(cmd) || !p->length)
		return 0;
	if (unsigned(p->length) * d->token_size > 32)
		return -EFAULT;
	char text[32];
	if (copy_from_user(text, user_ptr<const void>(p->pointer), p->length * d->token_size))
		return -EFAULT;
	*adjusted = text[p->length - 1] == '\0';
	return 0;
}

int
point_call(net_device *dev, wext_data *wrqu, unsigned cmd, wext_request_info *info,
	   wext_handler handler, const wext_descriptor *d)
{
	wext_point *p = &wrqu->data;
	bool adjusted;
	int err = text_length_adjust(p, cmd, d, &adjusted);
	if (err)
		return err;
	const u16 caller_length = p->length;
	if (adjusted)
		p->length--;
	const unsigned t = d->token_size;
	unsigned size = unsigned(d->max_tokens) * t;
	if (is_set(cmd)) {
		if (!p->pointer && p->length)
			return -EFAULT;
		if (p->length > d->max_tokens)
			return -E2BIG;
		if (p->length < d->min_tokens)
			return -EINVAL;
	} else {
		if (!p->pointer)
			return -EFAULT;
		if ((d->flags & FLAG_LARGE_GET) && p->length > d->max_tokens)
			size = unsigned(p->length) * t;
	}
	// One token more than the largest argument: a text counted with its zero ends there.
	char *extra = static_cast<char *>(kzalloc(size + (t ? t : 1), GFP_KERNEL));
	if (!extra)
		return -ENOMEM;
	if (is_set(cmd) && p->length) {
		if (copy_from_user(extra, user_ptr<const void>(p->pointer), p->length * t))
			err = -EFAULT;
		else if (cmd == 0x8B34 &&
			 p->length < 40u + (u8(extra[38]) | u8(extra[39]) << 8))
			err = -EFAULT;
	}
	if (!err) {
		if (!is_set(cmd) && !(d->flags & FLAG_LARGE_GET))
			p->length = d->max_tokens;
		err = handler(dev, info, wrqu, extra);
		// A handler must not report more than the buffer holds.
		if (!err && !is_set(cmd) && unsigned(p->length) * t > size)
			err = -E2BIG;
		if (adjusted)
			p->length++;
		if (!is_set(cmd) && !err) {
			if (p->length > caller_length)
				err = -E2BIG;
			else if (copy_to_user(user_ptr<void>(p->pointer), extra, p->length * t))
				err = -EFAULT;
		}
		if ((d->flags & FLAG_EVENT) && (!err || err == WEXT_COMMIT))
			wireless_send_event(dev, cmd, wrqu,
					    (d->flags & FLAG_NO_EXTRA) ? nullptr : extra);
	}
	kfree(extra);
	return err;
}

} // namespace

const wext_descriptor *
wext_standard_descriptor(unsigned cmd)
{
	if (cmd >= SIOCIWFIRST && cmd - SIOCIWFIRST < sizeof standard / sizeof standard[0])
		return &standard[cmd - SIOCIWFIRST];
	if (cmd >= IWEVFIRST && cmd - IWEVFIRST < sizeof events / sizeof events[0])
		return &events[cmd - IWEVFIRST];
	return nullptr;
}

int
wext_commit_if_running(net_device *dev, int err)
{
	if (err != WEXT_COMMIT)
		return err;
	const wext_handler_table *h = handlers_of(dev);
	if ((dev->flags & IFF_UP) && h && h->num_standard && h->standard[0])
		return h->standard[0](dev, nullptr, nullptr, nullptr);
	return 0;
}

int
wext_standard_call(net_device *dev, wext_request *req, unsigned cmd, wext_request_info *info,
		   wext_handler handler)
{
	if (cmd - SIOCIWFIRST > 54)
		return -EOPNOTSUPP;
	const wext_descriptor *d = &standard[cmd - SIOCIWFIRST];
	int err;
	if (d->header_type != K_POINT) {
		err = handler(dev, info, &req->u, nullptr);
		if ((d->flags & FLAG_EVENT) && (!err || err == WEXT_COMMIT))
			wireless_send_event(dev, cmd, &req->u, nullptr);
	} else {
		err = point_call(dev, &req->u, cmd, info, handler, d);
	}
	return wext_commit_if_running(dev, err);
}

int
wext_dispatch_ioctl(net_namespace *net, wext_request *req, unsigned cmd, user_ptr<void> arg)
{
	if ((is_set(cmd) || cmd == 0x8B2B || cmd == 0x8B35) && !capable(CAP_NET_ADMIN))
		return -EPERM;
	req->name[15] = '\0';
	dev_load(net, req->name);
	int err;
	{
		rtnl_guard guard;
		err = wext_dispatch_locked(net, req, cmd);
	}
	if (err >= 0 && !is_set(cmd) && copy_to_user(arg, req, sizeof *req))
		return -EFAULT;
	return err;
}

int
wext_dispatch_locked(net_namespace *net, wext_request *req, unsigned cmd)
{
	net_device *dev = __dev_get_by_name(net, req->name);
	if (!dev)
		return -ENODEV;
	wext_request_info info = {static_cast<u16>(cmd), 0};
	const wext_handler_table *h = handlers_of(dev);
	if (cmd == SIOCGIWSTATS)
		return wext_standard_call(dev, req, cmd, &info, wext_get_stats_handler);
	if (cmd == SIOCGIWPRIV && h)
		return wext_standard_call(dev, req, cmd, &info, wext_get_private_descriptions);
	if (!(dev->state & (1ul << __LINK_STATE_PRESENT)))
		return -ENODEV;
	if (h) {
		const unsigned index = cmd - SIOCIWFIRST;
		if (index < h->num_standard && h->standard[index])
			return wext_standard_call(dev, req, cmd, &info, h->standard[index]);
		const unsigned pindex = cmd - SIOCIWFIRSTPRIV;
		if (cmd >= SIOCIWFIRSTPRIV && pindex < h->num_private && h->private_handlers[pindex])
			return wext_private_call(dev, req, cmd, &info, h->private_handlers[pindex]);
	}
	if (dev->netdev_ops && dev->netdev_ops->do_ioctl)
		return dev->netdev_ops->do_ioctl(dev, reinterpret_cast<ifreq *>(req), int(cmd));
	return -EOPNOTSUPP;
}

} // namespace kernel
