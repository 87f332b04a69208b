// Socket buffers as the library sees them: the fields that decide how much may still be
// appended at the tail, and the extension of the data area. The network core owns the
// record, fills these fields and provides skb_put; the rest of the record is its own.
#pragma once

#include <kernel/types.h>

namespace kernel {

struct sk_buff {
	unsigned int data_len;	// bytes held in pages beyond the linear area; 0 when linear
	u8 *tail;		// end of the data in the linear area
	u8 *end;		// end of the linear area
};

// Extends the data area at the tail by len bytes and returns the old tail. The caller has
// checked the room first.
u8 *skb_put(sk_buff *skb, unsigned int len);

// Bytes that can still be appended at the tail: none once the buffer holds paged data,
// since appending then belongs to the pages.
inline int
skb_tailroom(const sk_buff *skb)
{
	return skb->data_len ? 0 : static_cast<int>(skb->end - skb->tail);
}

} // namespace kernel
