# The crypto API core and its built-in ciphers. crypto_sources are portable and also built
# into the host tests. Link order is start-up order within a level: the IV-generator
# templates, then AES, the two ARC4 records and last the generator.
set(crypto_sources
	${CMAKE_CURRENT_LIST_DIR}/helpers.cpp
	${CMAKE_CURRENT_LIST_DIR}/request_queue.cpp
	${CMAKE_CURRENT_LIST_DIR}/alg_lookup.cpp
	${CMAKE_CURRENT_LIST_DIR}/alg_register.cpp
	${CMAKE_CURRENT_LIST_DIR}/larval.cpp
	${CMAKE_CURRENT_LIST_DIR}/cipher.cpp
	${CMAKE_CURRENT_LIST_DIR}/compress.cpp
	${CMAKE_CURRENT_LIST_DIR}/cryptomgr.cpp
	${CMAKE_CURRENT_LIST_DIR}/rng.cpp
	${CMAKE_CURRENT_LIST_DIR}/spawn.cpp
	${CMAKE_CURRENT_LIST_DIR}/template.cpp
	${CMAKE_CURRENT_LIST_DIR}/template_params.cpp
	${CMAKE_CURRENT_LIST_DIR}/tfm.cpp
	${CMAKE_CURRENT_LIST_DIR}/scatterwalk.cpp
	${CMAKE_CURRENT_LIST_DIR}/blkcipher_walk.cpp
	${CMAKE_CURRENT_LIST_DIR}/ablkcipher_walk.cpp
	${CMAKE_CURRENT_LIST_DIR}/skcipher_setkey.cpp
	${CMAKE_CURRENT_LIST_DIR}/blkcipher.cpp
	${CMAKE_CURRENT_LIST_DIR}/ablkcipher.cpp
	${CMAKE_CURRENT_LIST_DIR}/skcipher_lookup.cpp
	${CMAKE_CURRENT_LIST_DIR}/skcipher_geniv.cpp
	${CMAKE_CURRENT_LIST_DIR}/crypto_wq.cpp
	${CMAKE_CURRENT_LIST_DIR}/chainiv.cpp
	${CMAKE_CURRENT_LIST_DIR}/eseqiv.cpp
	${CMAKE_CURRENT_LIST_DIR}/aes_generic.cpp
	${CMAKE_CURRENT_LIST_DIR}/aes_tables.cpp
	${CMAKE_CURRENT_LIST_DIR}/arc4.cpp
	${CMAKE_CURRENT_LIST_DIR}/ecb_arc4.cpp
	${CMAKE_CURRENT_LIST_DIR}/krng.cpp
	${CMAKE_CURRENT_LIST_DIR}/proc.cpp
)
list(APPEND kernel_sources ${crypto_sources})
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/helpers_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/crypto_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/template_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/cryptomgr_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/geniv_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/aes_bench.cpp
	${CMAKE_CURRENT_LIST_DIR}/blkcipher_test.cpp
)
