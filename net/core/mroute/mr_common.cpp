// The pieces of multicast routing that IPv4 and IPv6 share out of line.
#include <kernel/errno.h>
#include <kernel/net/mroute/mr_common.h>
#include <kernel/uaccess/uaccess.h>

namespace kernel {

// The usable vifs lie in [*min, *end). For ttls 0, 1, 255, 5 with vifs 0, 1 and 3 in use, out
// starts 255, 1, 255, 5 and the range is [1, 4). With none usable, *end is 0 and the range is
// empty.
void
mr_set_thresholds(u8 *out, u32 *min, u32 *end, const u8 *ttls, u32 in_use)
{
	*min = MR_MAX_IFACES;
	*end = 0;
	for (u32 v = 0; v < MR_MAX_IFACES; v++) {
		out[v] = 255;
		if (!(in_use & (1u << v)) || !ttls[v] || ttls[v] == 255)
			continue;
		out[v] = ttls[v];
		if (v < *min)
			*min = v;
		*end = v + 1;
	}
}

int
mr_put_int_option(int value, user_ptr<void> optval, user_ptr<int> optlen)
{
	int len;
	if (get_user(len, user_ptr<const int>(optlen)))
		return -EFAULT;
	if (len < 0)
		return -EINVAL;
	if (len > static_cast<int>(sizeof(int)))
		len = sizeof(int);
	if (put_user(len, optlen) || copy_to_user(optval, &value, static_cast<size_t>(len)))
		return -EFAULT;
	return 0;
}

} // namespace kernel
