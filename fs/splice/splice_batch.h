// What the files of fs/splice share: a batch of pages on its way into a pipe.
#pragma once

#include <kernel/fs/pipe_fs.h>

namespace kernel {

// On the stack for the usual ring, arrays allocated for a larger one.
struct splice_batch {
	splice_pipe_desc spd;
	unsigned maximum;		// entries the arrays hold
	page *pages[PIPE_DEF_BUFFERS];
	splice_partial_page parts[PIPE_DEF_BUFFERS];
};

// Sizes the batch for p's ring, empty: 0 or -ENOMEM. splice_batch_shrink frees what grow
// allocated.
[[nodiscard]] int splice_batch_grow(splice_batch *b, const pipe *p);
void splice_batch_shrink(splice_batch *b);
// A release for batch entries that hold a page reference.
void splice_batch_page_put(splice_pipe_desc *spd, unsigned i);

} // namespace kernel
