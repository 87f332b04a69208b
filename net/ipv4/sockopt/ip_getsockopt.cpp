// Reading SOL_IP options (the table is filled in as the options land).
#include <kernel/errno.h>
#include <kernel/net/ip_sockopt.h>

namespace kernel {

int
ip_getsockopt(sock *, int, int, user_ptr<void>, user_ptr<int>)
{
	return -ENOPROTOOPT;
}

} // namespace kernel
