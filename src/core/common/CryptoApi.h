#pragma once
// OpenSSL's libcrypto, opened at its first use (see DeferredLibrary.h): the functions the backup
// archives and the end-to-end encryption call. Its headers stay the source of types and constants.
#include "core/common/DeferredLibrary.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#define KIVEL_CRYPTO_FUNCTIONS(X) \
    X(CRYPTO_memcmp) \
    X(EVP_CIPHER_CTX_ctrl) \
    X(EVP_CIPHER_CTX_free) \
    X(EVP_CIPHER_CTX_new) \
    X(EVP_CIPHER_CTX_set_padding) \
    X(EVP_DecryptFinal_ex) \
    X(EVP_DecryptInit_ex) \
    X(EVP_DecryptUpdate) \
    X(EVP_DigestFinal_ex) \
    X(EVP_DigestInit_ex) \
    X(EVP_DigestUpdate) \
    X(EVP_EncryptFinal_ex) \
    X(EVP_EncryptInit_ex) \
    X(EVP_EncryptUpdate) \
    X(EVP_MAC_CTX_free) \
    X(EVP_MAC_CTX_new) \
    X(EVP_MAC_fetch) \
    X(EVP_MAC_final) \
    X(EVP_MAC_free) \
    X(EVP_MAC_init) \
    X(EVP_MAC_update) \
    X(EVP_MD_CTX_free) \
    X(EVP_MD_CTX_new) \
    X(EVP_aes_128_ecb) \
    X(EVP_aes_192_ecb) \
    X(EVP_aes_256_ecb) \
    X(EVP_aes_256_gcm) \
    X(EVP_sha256) \
    X(OPENSSL_cleanse) \
    X(OSSL_PARAM_construct_end) \
    X(OSSL_PARAM_construct_utf8_string) \
    X(PKCS5_PBKDF2_HMAC) \
    X(PKCS5_PBKDF2_HMAC_SHA1) \
    X(RAND_bytes)

struct CryptoApi {
    KIVEL_CRYPTO_FUNCTIONS(KIVEL_DEFERRED_FIELD)
    // SHA-1's block function (OpenSSL 3 marks it deprecated and keeps it): PBKDF2 of the backup
    // archives' keys runs it on HMAC states made once per password, where the library's own
    // PBKDF2 builds its HMAC anew for each of the thousands of rounds.
    void (*SHA1_Transform)(SHA_CTX*, const unsigned char*) = nullptr;
    // The table, libcrypto opened on the first call; throws KivelError when it cannot be.
    static const CryptoApi& get();
};
