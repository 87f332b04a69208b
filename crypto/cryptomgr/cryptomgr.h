// The crypto manager's probe block: what a request larval's name "tmpl(param,...)" turns
// into for the thread that builds the instance.
#pragma once

#include <crypto/algapi.h>

namespace kernel {

// Parameters of one template name; the 32nd is refused.
constexpr int CRYPTOMGR_MAX_PARAMS = 32;

union cryptomgr_param_slot {
	crypto_param_attr head;
	crypto_param_alg alg;
	crypto_param_u32 num;
};
static_assert(sizeof(cryptomgr_param_slot) == 68);

struct cryptomgr_probe_block {
	// The type parameter, the template's parameters, null.
	crypto_param_attr *params[CRYPTOMGR_MAX_PARAMS + 2];
	crypto_param_type type;
	cryptomgr_param_slot slots[CRYPTOMGR_MAX_PARAMS];
	char template_name[CRYPTO_MAX_ALG_NAME];
	crypto_larval *larval;		// referenced while the probe runs
	u32 larval_type;		// the larval's flags and mask, tested bit included
	u32 larval_mask;
};

// Fills block (which it clears first) from the larval's name, flags and mask; 0, or
// -EINVAL when the name is not a template name with 1 to 31 well-formed parameters. The
// larval is not stored. Takes no lock.
[[nodiscard]] int cryptomgr_parse_name(cryptomgr_probe_block *block, crypto_larval *larval);

} // namespace kernel
