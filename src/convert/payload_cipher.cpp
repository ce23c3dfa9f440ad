#include "convert/payload_cipher.h"

#include <openssl/crypto.h>

#include <cstring>
#include <optional>
#include <utility>

#include "base/checked_narrow.h"
#include "base/diagnostics.h"
#include "base/platform_environment.h"

#ifndef QDM_PAYLOAD_PASSPHRASE_DEFAULT
#error "QDM_PAYLOAD_PASSPHRASE_DEFAULT must be defined by the build"
#endif
#ifndef QDM_PAYLOAD_SALT_DEFAULT
#error "QDM_PAYLOAD_SALT_DEFAULT must be defined by the build"
#endif

namespace {

PayloadCipherPtr process_cipher;

// Wipes the derived key and vector from the stack once the contexts hold them.
struct KeyScratch {
  unsigned char key[EVP_MAX_KEY_LENGTH] = {};
  unsigned char iv[EVP_MAX_IV_LENGTH] = {};
  ~KeyScratch() {
    OPENSSL_cleanse(key, sizeof key);
    OPENSSL_cleanse(iv, sizeof iv);
  }
};

using InitFunction = int (*)(EVP_CIPHER_CTX*, const EVP_CIPHER*, ENGINE*, const unsigned char*,
                             const unsigned char*);
using UpdateFunction = int (*)(EVP_CIPHER_CTX*, unsigned char*, int*, const unsigned char*, int);
using FinalFunction = int (*)(EVP_CIPHER_CTX*, unsigned char*, int*);

// The three steps of one direction; both directions share the same walk.
struct Direction {
  InitFunction init;
  UpdateFunction update;
  FinalFunction final;
};

constexpr Direction DECRYPTION = {&EVP_DecryptInit_ex, &EVP_DecryptUpdate, &EVP_DecryptFinal_ex};
constexpr Direction ENCRYPTION = {&EVP_EncryptInit_ex, &EVP_EncryptUpdate, &EVP_EncryptFinal_ex};

// Returns an empty pointer both when the allocation fails and when OpenSSL refuses the key setup,
// so callers have one test for both. The context keeps its own copy of key and vector, which is
// why the scratch may be wiped afterwards.
CipherContext new_context(const Direction& direction, const EVP_CIPHER* cipher,
                          const KeyScratch& scratch) {
  CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (context && direction.init(context.get(), cipher, nullptr, scratch.key, scratch.iv) != 1) {
    context.reset();
  }
  return context;
}

// Restarting with no cipher, key or vector keeps the key and returns to the
// initial vector, so every message is processed independently.
int run_cipher(EVP_CIPHER_CTX* context, const Direction& direction, const void* bytes,
               int32_t length, CipherOutput& output) {
  // The previous result goes first, so a call that fails early leaves an empty block and length 0
  // instead of stale bytes.
  output.block.reset();
  output.length = 0;
  if (length < 0) return -1;
  // Room for a whole block more than the input covers the padding of an
  // encryption and whatever OpenSSL may ask for when decrypting, plus the
  // terminator that the in-place operations add.
  const auto room = static_cast<size_t>(length) + EVP_MAX_BLOCK_LENGTH + 1;
  output.block.reset(static_cast<char*>(std::malloc(room)));
  if (!output.block) exit_with_error(EXIT_STATUS_USAGE, "Out of memory");
  auto* out = reinterpret_cast<unsigned char*>(output.block.get());
  if (direction.init(context, nullptr, nullptr, nullptr, nullptr) != 1) return -1;
  int produced = 0;
  // Empty input skips the update but still reaches the final step. With AES-CBC, encrypting 0
  // bytes gives one 16-byte padding block, while decrypting 0 bytes fails because there is no last
  // block to unpad.
  if (length > 0 && direction.update(context, out, &produced,
                                     static_cast<const unsigned char*>(bytes), length) != 1) {
    return -1;
  }
  output.length = produced;
  int tail = 0;
  // The final step appends behind what the update wrote. Encrypting 5 bytes with AES-CBC gives
  // produced 0 and tail 16; encrypting 16 bytes gives 16 and 16, so 32 in all. When it fails, as
  // on bad padding, the length still counts only the update's bytes.
  const int finished = direction.final(context, out + produced, &tail);
  if (finished == 1) output.length += tail;
  return finished == 1 ? 0 : -1;
}

std::string setting(const char* variable, const char* fallback) {
  return platform::environment_value(variable).value_or(fallback);
}

}  // namespace

// The two contexts let encryption and decryption alternate without a new key derivation. Both
// carry state from step to step, so two calls in the same direction on one PayloadCipher must not
// overlap.
PayloadCipherPtr payload_cipher_create(const EVP_CIPHER* cipher, const EVP_MD* digest,
                                       const unsigned char* pass_phrase, int pass_phrase_length,
                                       const unsigned char* salt, int iterations) {
  auto result = std::make_unique<PayloadCipher>();
  result->key_length = EVP_CIPHER_get_key_length(cipher);
  KeyScratch scratch;
  // The sizes are checked before EVP_BytesToKey writes, because the scratch arrays have fixed
  // lengths. That function returns the key length it derived, or 0 on failure, so a mismatch
  // covers its errors too.
  if (result->key_length <= 0 || result->key_length > EVP_MAX_KEY_LENGTH ||
      EVP_CIPHER_get_iv_length(cipher) > EVP_MAX_IV_LENGTH ||
      EVP_BytesToKey(cipher, digest, salt, pass_phrase, pass_phrase_length, iterations, scratch.key,
                     scratch.iv) != result->key_length) {
    return nullptr;
  }
  result->decrypter = new_context(DECRYPTION, cipher, scratch);
  result->encrypter = new_context(ENCRYPTION, cipher, scratch);
  if (!result->decrypter || !result->encrypter) return nullptr;
  return result;
}

int payload_cipher_decrypt(PayloadCipher& cipher, const void* bytes, int32_t length,
                           CipherOutput& output) {
  return run_cipher(cipher.decrypter.get(), DECRYPTION, bytes, length, output);
}

int payload_cipher_encrypt(PayloadCipher& cipher, const void* bytes, int32_t length,
                           CipherOutput& output) {
  return run_cipher(cipher.encrypter.get(), ENCRYPTION, bytes, length, output);
}

int payload_cipher_decrypt_buffer(PayloadCipher& cipher, ByteBuffer& buffer) {
  const std::optional<int32_t> length =
      narrowed<int32_t>(buffer.capacity > 0 ? buffer.capacity - 1 : 0);
  if (!length) return -1;
  CipherOutput output;
  const int result = payload_cipher_decrypt(cipher, buffer.data, *length, output);
  // The plaintext keeps its own terminator (if it had one) inside capacity.
  buffer_adopt(buffer, output.block.release(), output.length);
  return result;
}

int payload_cipher_encrypt_buffer(PayloadCipher& cipher, ByteBuffer& buffer) {
  const std::optional<int32_t> length =
      narrowed<int32_t>(buffer.capacity > 0 ? buffer.capacity : 0);
  if (!length) return -1;
  CipherOutput output;
  const int result = payload_cipher_encrypt(cipher, buffer.data, *length, output);
  buffer_adopt_text(buffer, output.block.release(), output.length);
  return result;
}

int payload_cipher_decrypt_text(PayloadCipher& cipher, ByteBuffer& buffer) {
  const int result = payload_cipher_decrypt_buffer(cipher, buffer);
  int64_t length = buffer.capacity;
  if (length > 0 && buffer.data[length - 1] == '\0') --length;
  buffer_set_text_length(buffer, length);
  return result;
}

PayloadKeyMaterial payload_key_material() {
  return {setting("QDM_PAYLOAD_PASSPHRASE", QDM_PAYLOAD_PASSPHRASE_DEFAULT),
          setting("QDM_PAYLOAD_SALT", QDM_PAYLOAD_SALT_DEFAULT)};
}

PayloadCipherPtr payload_cipher_from_key_material(const PayloadKeyMaterial& material) {
  // The salt length is a hard precondition, since EVP_BytesToKey reads exactly 8 bytes from the
  // pointer without being told a size. The pass phrase is held to the same length.
  if (material.pass_phrase.size() != PAYLOAD_KEY_PART_LENGTH ||
      material.salt.size() != PAYLOAD_KEY_PART_LENGTH) {
    return nullptr;
  }
  return payload_cipher_create(EVP_aes_256_cbc(), EVP_sha512(),
                               reinterpret_cast<const unsigned char*>(material.pass_phrase.data()),
                               static_cast<int>(PAYLOAD_KEY_PART_LENGTH),
                               reinterpret_cast<const unsigned char*>(material.salt.data()),
                               PAYLOAD_KEY_ITERATIONS);
}

PayloadCipherPtr& payload_cipher_instance() {
  // Made on first use: deriving the key costs more than a whole small import,
  // and most runs never read a protected stylesheet.
  static bool made = false;
  // The flag, not the pointer, records the attempt. Invalid key material is therefore not tried
  // again, and an instance that has been released is not rebuilt by a later call.
  if (!made) {
    made = true;
    process_cipher = payload_cipher_from_key_material(payload_key_material());
  }
  return process_cipher;
}

// Taking a pointer lets callers pass an empty instance along, so bad key material ends the run
// only once protected content is really needed.
PayloadCipher& payload_cipher_required(PayloadCipher* cipher) {
  if (cipher == nullptr) {
    exit_with_error(EXIT_STATUS_USAGE,
                    "Invalid key material for protected content (QDM_PAYLOAD_PASSPHRASE and "
                    "QDM_PAYLOAD_SALT must be 8 bytes each)");
  }
  return *cipher;
}
