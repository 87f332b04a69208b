// The compression front end: the algorithm's operations, unchanged. No lock.
#include <crypto/crypto.h>

#include "../tfm_ops.h"

namespace kernel {

int
compress_tfm_init_ops(crypto_tfm *tfm)
{
	tfm->ops.compress.compress = tfm->alg->u.compress.compress;
	tfm->ops.compress.decompress = tfm->alg->u.compress.decompress;
	return 0;
}

} // namespace kernel
