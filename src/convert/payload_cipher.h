// The program's one symmetric cipher: AES-256-CBC keyed from the configured
// key material (protected stylesheets, internal-error reports).
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/byte_buffer.h"

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

struct PayloadCipher {
  CipherContext decrypter{nullptr, &EVP_CIPHER_CTX_free};
  CipherContext encrypter{nullptr, &EVP_CIPHER_CTX_free};
  int32_t key_length = 0;
};
using PayloadCipherPtr = std::unique_ptr<PayloadCipher>;

// Heap block of an operation's result (std::malloc'ed, one spare byte for a
// terminator).
struct CipherOutput {
  std::unique_ptr<char, decltype(&std::free)> block{nullptr, &std::free};
  int32_t length = 0;
};

PayloadCipherPtr payload_cipher_create(const EVP_CIPHER* cipher, const EVP_MD* digest,
                                       const unsigned char* pass_phrase, int pass_phrase_length,
                                       const unsigned char* salt, int iterations);
// 0 on success, -1 on failure (output then holds what was produced before).
int payload_cipher_decrypt(PayloadCipher& cipher, const void* bytes, int32_t length,
                           CipherOutput& output);
int payload_cipher_encrypt(PayloadCipher& cipher, const void* bytes, int32_t length,
                           CipherOutput& output);
// OpenSSL takes at most 2 GiB - 1 in one call: a larger buffer fails (-1) and
// stays as it was.
// Decrypts the buffer's text (capacity - 1 bytes) in place; capacity becomes
// the plaintext length.
int payload_cipher_decrypt_buffer(PayloadCipher& cipher, ByteBuffer& buffer);
// Encrypts all capacity bytes (text and terminator) in place.
int payload_cipher_encrypt_buffer(PayloadCipher& cipher, ByteBuffer& buffer);
// Like payload_cipher_decrypt_buffer, but leaves the plaintext without the
// terminator that payload_cipher_encrypt_buffer encrypted along with a text, in
// the text convention.
int payload_cipher_decrypt_text(PayloadCipher& cipher, ByteBuffer& buffer);

inline constexpr size_t PAYLOAD_KEY_PART_LENGTH = 8;
inline constexpr int PAYLOAD_KEY_ITERATIONS = 5;

struct PayloadKeyMaterial {
  std::string pass_phrase;
  std::string salt;
};

// Build-time values, overridden by the environment variables
// QDM_PAYLOAD_PASSPHRASE and QDM_PAYLOAD_SALT.
PayloadKeyMaterial payload_key_material();
// The cipher for that material; empty when either part is not 8 bytes long.
PayloadCipherPtr payload_cipher_from_key_material(const PayloadKeyMaterial& material);

// The process-wide instance, made from payload_key_material() on first use
// and released by the process entry; empty when the key material was invalid.
PayloadCipherPtr& payload_cipher_instance();
// `*cipher`, or the end of the run with status 1 (invalid key material) when it
// is nullptr.
PayloadCipher& payload_cipher_required(PayloadCipher* cipher);
