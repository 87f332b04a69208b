// Readers of template parameters (the type, algorithm names and numbers that a name like
// "tmpl(alg,16)" turns into) and the lookup of an algorithm as a front end sees it. The
// parameters belong to the caller; no lock is taken except by the lookup.
#include <crypto/algapi.h>
#include <kernel/errno.h>
#include <lib/err.h>

#include "../internal.h"

namespace kernel {

// The payload of param when it is of kind and at least size bytes long, else an error
// pointer: -ENOENT for no parameter, -EINVAL for the wrong kind or a short payload.
static void *
crypto_param_payload(crypto_param_attr *param, u16 kind, size_t size)
{
	if (!param)
		return ERR_PTR<void>(-ENOENT);
	if (param->len < sizeof(*param) + size || param->kind != kind)
		return ERR_PTR<void>(-EINVAL);
	return param + 1;
}

crypto_attr_type *
crypto_get_attr_type(crypto_param_attr **params)
{
	return static_cast<crypto_attr_type *>(
		crypto_param_payload(params[0], CRYPTO_ATTR_TYPE, sizeof(crypto_attr_type)));
}

int
crypto_check_attr_type(crypto_param_attr **params, u32 type)
{
	crypto_attr_type *attr = crypto_get_attr_type(params);
	if (IS_ERR(attr))
		return static_cast<int>(PTR_ERR(attr));
	return ((type ^ attr->type) & attr->mask) ? -EINVAL : 0;
}

const char *
crypto_attr_alg_name(crypto_param_attr *param)
{
	auto *attr = static_cast<crypto_attr_alg *>(
		crypto_param_payload(param, CRYPTO_ATTR_ALG, sizeof(crypto_attr_alg)));
	if (IS_ERR(attr))
		return reinterpret_cast<const char *>(attr);
	// The name came from outside the template: it is made a string here.
	attr->name[CRYPTO_MAX_ALG_NAME - 1] = '\0';
	return attr->name;
}

crypto_alg *
crypto_attr_alg2(crypto_param_attr *param, const crypto_alg_type *frontend, u32 type, u32 mask)
{
	const char *name = crypto_attr_alg_name(param);
	if (IS_ERR(name))
		return reinterpret_cast<crypto_alg *>(const_cast<char *>(name));
	return crypto_find_alg(name, frontend, type, mask);
}

int
crypto_attr_u32(crypto_param_attr *param, u32 *out)
{
	auto *attr = static_cast<crypto_attr_number *>(
		crypto_param_payload(param, CRYPTO_ATTR_U32, sizeof(crypto_attr_number)));
	if (IS_ERR(attr))
		return static_cast<int>(PTR_ERR(attr));
	*out = attr->num;
	return 0;
}

crypto_alg *
crypto_find_alg(const char *name, const crypto_alg_type *frontend, u32 type, u32 mask)
{
	if (frontend) {
		type &= frontend->maskclear;
		mask &= frontend->maskclear;
		type |= frontend->type;
		mask |= frontend->maskset;
		if (frontend->lookup)
			return frontend->lookup(name, type, mask);
	}
	return crypto_alg_mod_lookup(name, type, mask);
}

} // namespace kernel
