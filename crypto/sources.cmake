# The crypto API core and its built-in ciphers. crypto_sources are portable and also built
# into the host tests. Link order is start-up order within a level: the IV-generator
# templates, then AES, the two ARC4 records and last the generator.
set(crypto_sources
	${CMAKE_CURRENT_LIST_DIR}/helpers.cpp
	${CMAKE_CURRENT_LIST_DIR}/request_queue.cpp
	${CMAKE_CURRENT_LIST_DIR}/alg_lookup.cpp
	${CMAKE_CURRENT_LIST_DIR}/alg_register.cpp
	${CMAKE_CURRENT_LIST_DIR}/cryptomgr/larval.cpp
	${CMAKE_CURRENT_LIST_DIR}/cipher/cipher.cpp
	${CMAKE_CURRENT_LIST_DIR}/cipher/compress.cpp
	${CMAKE_CURRENT_LIST_DIR}/cryptomgr/cryptomgr.cpp
	${CMAKE_CURRENT_LIST_DIR}/algorithms/rng.cpp
	${CMAKE_CURRENT_LIST_DIR}/cryptomgr/spawn.cpp
	${CMAKE_CURRENT_LIST_DIR}/cryptomgr/template.cpp
	${CMAKE_CURRENT_LIST_DIR}/cryptomgr/template_params.cpp
	${CMAKE_CURRENT_LIST_DIR}/tfm.cpp
	${CMAKE_CURRENT_LIST_DIR}/cipher/scatterwalk.cpp
	${CMAKE_CURRENT_LIST_DIR}/cipher/blkcipher_walk.cpp
	${CMAKE_CURRENT_LIST_DIR}/cipher/ablkcipher_walk.cpp
	${CMAKE_CURRENT_LIST_DIR}/cipher/skcipher_setkey.cpp
	${CMAKE_CURRENT_LIST_DIR}/cipher/blkcipher.cpp
	${CMAKE_CURRENT_LIST_DIR}/cipher/ablkcipher.cpp
	${CMAKE_CURRENT_LIST_DIR}/cipher/skcipher_lookup.cpp
	${CMAKE_CURRENT_LIST_DIR}/cipher/skcipher_geniv.cpp
	${CMAKE_CURRENT_LIST_DIR}/crypto_wq.cpp
	${CMAKE_CURRENT_LIST_DIR}/geniv/chainiv.cpp
	${CMAKE_CURRENT_LIST_DIR}/geniv/eseqiv.cpp
	${CMAKE_CURRENT_LIST_DIR}/algorithms/aes_generic.cpp
	${CMAKE_CURRENT_LIST_DIR}/algorithms/aes_tables.cpp
	${CMAKE_CURRENT_LIST_DIR}/algorithms/arc4.cpp
	${CMAKE_CURRENT_LIST_DIR}/algorithms/ecb_arc4.cpp
	${CMAKE_CURRENT_LIST_DIR}/algorithms/krng.cpp
	${CMAKE_CURRENT_LIST_DIR}/proc.cpp
)
# The file that publishes the report text needs the proc file system: the image only.
list(APPEND kernel_sources ${crypto_sources} ${CMAKE_CURRENT_LIST_DIR}/proc_file.cpp)
list(APPEND kernel_test_sources
	${CMAKE_CURRENT_LIST_DIR}/helpers_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/crypto_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/cryptomgr/template_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/cryptomgr/cryptomgr_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/geniv/geniv_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/algorithms/aes_bench.cpp
	${CMAKE_CURRENT_LIST_DIR}/cipher/blkcipher_test.cpp
)
