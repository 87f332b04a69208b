// Setting SOL_IP options (the table is filled in as the options land).
#include <kernel/errno.h>
#include <kernel/net/ip_sockopt.h>

namespace kernel {

int
ip_setsockopt(sock *, int, int, user_ptr<const void>, unsigned)
{
	return -ENOPROTOOPT;
}

} // namespace kernel
