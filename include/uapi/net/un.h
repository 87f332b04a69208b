// The UNIX-domain socket address as user space passes it: the family and up to 108 path
// bytes. A first path byte of 0 makes the rest an abstract name (no file-system node),
// taken byte for byte up to the length given with the address.
#pragma once

#include <kernel/types.h>
#include <uapi/net/socket.h>

namespace kernel {

constexpr unsigned UNIX_PATH_MAX = 108;

struct sockaddr_un {
	u16 sun_family;
	char sun_path[UNIX_PATH_MAX];
};
static_assert(sizeof(sockaddr_un) == 110);
static_assert(__builtin_offsetof(sockaddr_un, sun_path) == 2);

} // namespace kernel
