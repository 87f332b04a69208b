// What the relay files share: the buffer's life and the read-position arithmetic.
#pragma once

#include <kernel/relay/relay.h>

namespace kernel {

void relay_buffer_get(relay_buffer *buf);
// The last reference unmaps and frees the buffer and drops its channel reference.
void relay_buffer_put(relay_buffer *buf);

// Read positions are byte offsets into the whole buffer, 0 .. alloc_size - 1.
// Accounts bytes read at read_pos, consuming sub-buffers as they empty.
void relay_read_consume(relay_buffer *buf, size_t read_pos, size_t bytes);
// Whether anything is left to read at read_pos (catching up with an overrunning writer).
[[nodiscard]] bool relay_read_avail(relay_buffer *buf, size_t read_pos);
// Where the next read starts: past padding, and 0 meaning the consumed position.
[[nodiscard]] size_t relay_read_start_pos(const relay_buffer *buf, size_t read_pos);
// Readable bytes of the sub-buffer at read_pos.
[[nodiscard]] size_t relay_read_subbuf_avail(const relay_buffer *buf, size_t read_pos);
// Where the read goes on after count bytes at read_pos.
[[nodiscard]] size_t relay_read_end_pos(const relay_buffer *buf, size_t read_pos, size_t count);

} // namespace kernel
