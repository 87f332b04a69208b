// What the net/ipv4 settings ask of TCP: the congestion-control registry's names and the
// Fast Open key. Lists are blank-separated names in a caller's buffer.
#pragma once

#include <kernel/types.h>

namespace kernel {

// The default algorithm's name (at most size - 1 bytes).
void tcp_cong_get_default_name(char *name, size_t size);
// Makes the named algorithm the default: 0 or -ENOENT.
[[nodiscard]] int tcp_cong_make_default(const char *name);
// The registered algorithms, and those unprivileged sockets may choose.
void tcp_cong_list_available(char *buf, size_t size);
void tcp_cong_list_allowed(char *buf, size_t size);
// Replaces the allowed list: 0 or -ENOENT for a name not registered.
[[nodiscard]] int tcp_cong_set_allowed(char *list);

// The key in use as four words (zero while there is none).
void tcp_fastopen_get_key(u32 key[4]);
// Makes sure a key exists; publish says whether a new one is put in use.
void tcp_fastopen_key_init_once(bool publish);
// Installs the 16-byte key: 0, -ENOMEM or the cipher's error (the old key stays).
[[nodiscard]] int tcp_fastopen_set_key(const u32 key[4]);

} // namespace kernel
