// Placeholder, replaced by the real implementation.
#include "convert/payload_cipher.h"

#include "cli/diagnostics.h"

PayloadKeyMaterial payload_key_material() { return {}; }
PayloadCipherPtr payload_cipher_from_key_material(const PayloadKeyMaterial&) { return nullptr; }
namespace {
PayloadCipherPtr instance;
}
void set_payload_cipher(PayloadCipherPtr cipher) { instance = std::move(cipher); }
PayloadCipherPtr& payload_cipher_instance() { return instance; }
PayloadCipher& require_payload_cipher() { exit_with_error(1, "not implemented"); }
int payload_cipher_encrypt_buffer(PayloadCipher&, ByteBuffer&) { return -1; }
int payload_cipher_decrypt_buffer(PayloadCipher&, ByteBuffer&) { return -1; }
