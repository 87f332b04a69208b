// The level-41 options of IPv6 sockets.
#pragma once

#include <kernel/types.h>
#include <lib/user_ptr.h>

namespace kernel {

struct sock;

// 0, or -EINVAL for a bad length or value, -EFAULT, -ENOPROTOOPT for an unknown option.
int ipv6_setsockopt(sock *sk, int optname, user_ptr<const void> optval, unsigned optlen);
int ipv6_getsockopt(sock *sk, int optname, user_ptr<void> optval, user_ptr<int> optlen);

} // namespace kernel
