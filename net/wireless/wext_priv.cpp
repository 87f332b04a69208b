// Private commands (0x8BE0-0x8BFF): their argument formats come from the driver's own
// descriptions; an argument that fits the request itself travels there.
#include <kernel/errno.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/string.h>

#include "wext_private.h"

namespace kernel {

namespace {

// Serves a driver's private commands in one of two ways, depending on the size of the argument.
// wext_private_call finds the command's description, and data_size turns its format word into a
// byte count. A count of 0 gives the handler the request's own union; otherwise a zeroed kernel
// buffer stands between the user's pointer and the handler. Odd commands read and even ones write,
// which selects both the format word and the direction of the copy.
constexpr unsigned element_size[8] = {0, 1, 1, 0, 4, 8, 16, 0};

const wext_handler_table *
handlers_of(const net_device *dev)
{
	return static_cast<const wext_handler_table *>(dev->wireless_handlers);
}

unsigned
words_size(u16 word)
{
	// The type bits index element_size: three elements of type 4 take 3 * 4 = 12 bytes.
	return (word & WEXT_PRIV_SIZE_MASK) * element_size[(word & WEXT_PRIV_TYPE_MASK) >> 12];
}

// The bytes the argument takes outside the request: 0 when it fits in the request.
unsigned
data_size(const wext_private_description *d, unsigned cmd)
{
	if (!d)
		return 0;
	const u16 word = (cmd & 1) ? d->get_args : d->set_args;
	const unsigned size = words_size(word);
	// A set command with an empty name has 4 bytes fewer in the request: 16 bytes fit with a name,
	// but 16 + 4 = 20 go through the buffer.
	const unsigned extra = (cmd & 1) ? 0 : (d->name[0] ? 0 : 4);
	if ((word & WEXT_PRIV_SIZE_FIXED) && size + extra <= 16)
		return 0;
	return size;
}

} // namespace

int
wext_get_private_descriptions(net_device *dev, wext_request_info *, wext_data *wrqu, char *extra)
{
	const wext_handler_table *h = handlers_of(dev);
	if (!h->num_private_args || !h->private_args)
		return -EOPNOTSUPP;
	if (wrqu->data.length < h->num_private_args) {
		// The needed count goes back with the error, so the caller can retry with enough room.
		wrqu->data.length = h->num_private_args;
		return -E2BIG;
	}
	wrqu->data.length = h->num_private_args;
	memcpy(extra, h->private_args, h->num_private_args * sizeof(wext_private_description));
	return 0;
}

int
wext_private_call(net_device *dev, wext_request *req, unsigned cmd, wext_request_info *info,
		  wext_handler handler)
{
	const wext_handler_table *h = handlers_of(dev);
	const wext_private_description *d = nullptr;
	for (unsigned i = 0; h->private_args && i < h->num_private_args; i++)
		if (h->private_args[i].cmd == cmd) {
			d = &h->private_args[i];
			break;
		}
	const unsigned size = data_size(d, cmd);
	// A command without a description also ends here, so d is not null below.
	if (!size)
		return wext_commit_if_running(dev, handler(dev, info, &req->u,
							  reinterpret_cast<char *>(&req->u)));
	const bool set = !(cmd & 1);
	wext_point *p = &req->u.data;
	if (set) {
		if (!p->pointer && p->length)
			return -EFAULT;
		if (p->length > (d->set_args & WEXT_PRIV_SIZE_MASK))
			return -E2BIG;
	} else if (!p->pointer) {
		return -EFAULT;
	}
	char *extra = static_cast<char *>(kzalloc(size, GFP_KERNEL));
	if (!extra)
		return -ENOMEM;
	int err = 0;
	if (set && p->length && copy_from_user(extra, user_ptr<const void>(p->pointer), size))
		err = -EFAULT;
	if (!err)
		err = handler(dev, info, &req->u, extra);
	if (!set && !err) {
		unsigned out = size;
		if (!(d->get_args & WEXT_PRIV_SIZE_FIXED)) {
			const unsigned count = d->get_args & WEXT_PRIV_SIZE_MASK;
			// The length is read after the handler, which could have changed it: 4 against a
			// maximum of 10 copies 4 elements.
			const unsigned n = p->length < count ? p->length : count;
			out = n * element_size[(d->get_args & WEXT_PRIV_TYPE_MASK) >> 12];
		}
		if (copy_to_user(user_ptr<void>(p->pointer), extra, out))
			err = -EFAULT;
	}
	kfree(extra);
	return wext_commit_if_running(dev, err);
}

} // namespace kernel
