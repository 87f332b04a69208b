// The front ends that fill a transform's operations for the kinds without a kind table.
#pragma once

#include <crypto/crypto.h>

namespace kernel {

// 0; they cannot fail, but keep the kinds' init shape.
int cipher_tfm_init_ops(crypto_tfm *tfm);
int compress_tfm_init_ops(crypto_tfm *tfm);

} // namespace kernel
