// The registry of text-search algorithms and the searches built on them. Algorithms come
// from modules; none is built in.
#pragma once

#include <kernel/mm/gfp.h>
#include <kernel/module/module.h>
#include <lib/types.h>
#include <lib/list.h>

namespace kernel {

struct textsearch_config;

// Where a search stands: the offset reached and room for the block source's own state.
struct textsearch_state {
	unsigned int offset;
	alignas(void *) char cb[40];
};

struct textsearch_algo {
	const char *name;
	// A configuration for pattern, or an error pointer.
	textsearch_config *(*init)(const void *pattern, unsigned int len, gfp_t gfp, int flags);
	// The position of the first match, or UINT_MAX for none.
	unsigned int (*find)(textsearch_config *conf, textsearch_state *state);
	void (*destroy)(textsearch_config *conf);	// may be null
	void *(*get_pattern)(textsearch_config *conf);
	unsigned int (*get_pattern_len)(textsearch_config *conf);
	module *owner;
	list_link list;
};

struct textsearch_config {
	textsearch_algo *ops;
	int flags;
	// The length of the next block of text at *dst (0 at the end); consumed is how far
	// the search has got.
	unsigned int (*get_next_block)(unsigned int consumed, const u8 **dst,
				       textsearch_config *conf, textsearch_state *state);
	void (*finish)(textsearch_config *conf, textsearch_state *state);	// may be null
};

// textsearch_prepare flags.
constexpr int TS_AUTOLOAD = 1;	// request module "ts_<name>" when the algorithm is missing
constexpr int TS_IGNORECASE = 2;

int textsearch_register(textsearch_algo *ops);
int textsearch_unregister(textsearch_algo *ops);
// A configuration, or an error pointer: -EINVAL for an empty pattern, -ENOENT for an
// algorithm nobody provides, or the algorithm's own error.
textsearch_config *textsearch_prepare(const char *algo, const void *pattern, unsigned int len,
				      gfp_t gfp, int flags);
unsigned int textsearch_find_continuous(textsearch_config *conf, textsearch_state *state,
					const void *data, unsigned int len);
void textsearch_destroy(textsearch_config *conf);

} // namespace kernel
