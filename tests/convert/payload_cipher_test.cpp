/*
 * Checks a payload cipher against a fixed ciphertext, through round trips in a buffer, on
 * malformed ciphertext and with key material of wrong length. Ciphers come from test_cipher or
 * straight from payload_cipher_from_key_material, and encrypted gives the bytes that are compared
 * with KNOWN_CIPHERTEXT. Two tests touch state shared by the whole process: one changes
 * environment variables, which ScopedVariable restores, and the last sets
 * payload_cipher_instance(), which it puts back to null itself.
 */
#include "convert/payload_cipher.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "base/diagnostics.h"
#include "support/case_name.h"
#include "support/run_end.h"
#include "support/test_support.h"

namespace {

using qdm_test::run_end_of;
using qdm_test::text_buffer;
using qdm_test::text_of;

// Key and vector of pass phrase "testpass" and salt "testsalt": SHA-512 of
// pass phrase and salt, hashed four more times; key = bytes 0-31, vector =
// bytes 32-47.
constexpr unsigned char TEST_KEY[32] = {
    0x2e, 0x89, 0x9d, 0x61, 0xf8, 0x39, 0x40, 0x1a, 0x4b, 0x7c, 0xee, 0x1d, 0x38, 0x47, 0x55, 0xf2,
    0x8d, 0xd9, 0x6f, 0xef, 0xc6, 0x51, 0xbd, 0x92, 0x42, 0x1a, 0x08, 0x3e, 0xa2, 0x59, 0x16, 0x30};
// zero_block_without_padding encrypts with these constants directly, while the ciphers under test
// derive theirs from the strings, so the key and vector must stay in step with the defaults of
// test_cipher.
constexpr unsigned char TEST_IV[16] = {0x3c, 0x74, 0x4b, 0x97, 0xeb, 0x26, 0xc0, 0x02,
                                       0xe2, 0x0d, 0x43, 0x14, 0xb3, 0xa9, 0xbe, 0xeb};
// "known text" and its terminator under that key and vector.
constexpr std::string_view KNOWN_CIPHERTEXT =
    "\x5f\x16\x5a\xbb\xea\xef\x45\x06\x70\x41\x94\x2c\x78\xbd\xc7\x15";

// Both strings must be eight bytes long, since payload_cipher_from_key_material gives null for
// other lengths.
PayloadCipherPtr test_cipher(const char* pass_phrase = "testpass", const char* salt = "testsalt") {
  PayloadCipherPtr cipher = payload_cipher_from_key_material({pass_phrase, salt});
  EXPECT_NE(cipher, nullptr);
  return cipher;
}

std::string encrypted(PayloadCipher& cipher, std::string_view text) {
  ByteBufferPtr buffer = text_buffer(text);
  payload_cipher_encrypt_buffer(cipher, *buffer);
  return text_of(*buffer);
}

// Sets an environment variable for one test and puts the old value back.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    // The old value is copied into a string before the variable changes, because the pointer from
    // getenv may no longer be valid after setenv or unsetenv.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;
  ~ScopedVariable() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  // Empty when the variable was not set, which the destructor tells apart from a variable set to
  // an empty string.
  std::optional<std::string> old_;
};

struct PaddingCase {
  int32_t text_length;
  int32_t ciphertext_length;
};
// The terminator is encrypted too, and padding adds between 1 and 16 bytes: 14 + 1 = 15 takes one
// padding byte and stays at 16, while 15 + 1 = 16 fills a block and needs another whole one,
// giving 32. For 40 the sum is 41, rounded up to 48.
const PaddingCase PADDING_CASES[] = {{0, 16}, {14, 16}, {15, 32}, {40, 48}};

class PayloadCipherPadding : public testing::TestWithParam<PaddingCase> {};

TEST_P(PayloadCipherPadding, EncryptBufferPadsTextAndTerminatorToWholeBlocks) {
  const PaddingCase& c = GetParam();
  PayloadCipherPtr cipher = test_cipher();
  ByteBufferPtr buffer = text_buffer(std::string(static_cast<size_t>(c.text_length), 'a'));
  EXPECT_EQ(payload_cipher_encrypt_buffer(*cipher, *buffer), 0);
  EXPECT_EQ(buffer->capacity, c.ciphertext_length + 1) << c.text_length;
  EXPECT_EQ(buffer->data[c.ciphertext_length], '\0');
  EXPECT_EQ(buffer->cursor, buffer->data);
}

INSTANTIATE_TEST_SUITE_P(Cases, PayloadCipherPadding, testing::ValuesIn(PADDING_CASES),
                         [](const auto& info) {
                           return "text_of_" + std::to_string(info.param.text_length) + "_bytes";
                         });

TEST(PayloadCipher, EncryptionIsTheKnownAnswerEveryTime) {
  PayloadCipherPtr cipher = test_cipher();
  EXPECT_EQ(encrypted(*cipher, "known text"), KNOWN_CIPHERTEXT);
  // The second round with the same cipher would differ if the first one left its chaining state
  // behind.
  EXPECT_EQ(encrypted(*cipher, "known text"), KNOWN_CIPHERTEXT);
  EXPECT_NE(encrypted(*test_cipher("testpass", "testsal2"), "known text"), KNOWN_CIPHERTEXT);
}

TEST(PayloadCipher, DecryptBufferRestoresTextTerminatorAndCapacity) {
  PayloadCipherPtr cipher = test_cipher();
  const std::string text = "<html><body>Service unavailable</body></html>";
  ByteBufferPtr buffer = text_buffer(text);
  payload_cipher_encrypt_buffer(*cipher, *buffer);
  EXPECT_EQ(payload_cipher_decrypt_buffer(*cipher, *buffer), 0);
  // The text has 45 bytes, so 46 are encrypted and pad to 48. Decrypting must bring the capacity
  // down to 46 again, without the padding.
  EXPECT_EQ(buffer->capacity, static_cast<int32_t>(text.size()) + 1);
  EXPECT_EQ(std::string(buffer->data, text.size() + 1), text + '\0');
  EXPECT_EQ(buffer->cursor, buffer->data);
}

struct TerminatorCase {
  const char* name;
  std::string_view plaintext;
  std::string_view text;
};
// The lengths are given explicitly where a string contains a NUL, because a string_view made from
// a bare literal would end at the first one. Each plaintext is four bytes long, the length the
// test passes to payload_cipher_encrypt.
const TerminatorCase TERMINATOR_CASES[] = {{"one_terminator", {"abc\0", 4}, "abc"},
                                           {"no_terminator", "abcd", "abcd"},
                                           {"two_terminators", {"ab\0\0", 4}, {"ab\0", 3}}};

class PayloadCipherDecryptText : public testing::TestWithParam<TerminatorCase> {};

TEST_P(PayloadCipherDecryptText, DropsOneTrailingTerminatorOnly) {
  const TerminatorCase& c = GetParam();
  PayloadCipherPtr cipher = test_cipher();
  CipherOutput output;
  ASSERT_EQ(payload_cipher_encrypt(*cipher, c.plaintext.data(), 4, output), 0);
  ByteBufferPtr buffer = text_buffer(std::string_view(output.block.get(), 16));
  EXPECT_EQ(payload_cipher_decrypt_text(*cipher, *buffer), 0);
  EXPECT_EQ(text_of(*buffer), c.text);
  EXPECT_EQ(buffer->data[buffer->text_length()], '\0');
}

INSTANTIATE_TEST_SUITE_P(Cases, PayloadCipherDecryptText, testing::ValuesIn(TERMINATOR_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Turns padding off and encrypts 16 zero bytes, so that decrypting gives a last byte of 0. That is
// no valid padding length, which runs from 1 to 16, so the ciphertext is a whole block under the
// right key but fails the padding check.
std::string zero_block_without_padding() {
  CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  EVP_EncryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, TEST_KEY, TEST_IV);
  EVP_CIPHER_CTX_set_padding(context.get(), 0);
  const unsigned char zeros[16] = {};
  unsigned char out[32];
  int length = 0;
  EVP_EncryptUpdate(context.get(), out, &length, zeros, sizeof zeros);
  return std::string(reinterpret_cast<const char*>(out), static_cast<size_t>(length));
}

struct BadCiphertextCase {
  const char* name;
  std::string (*ciphertext)();
};
const BadCiphertextCase BAD_CIPHERTEXT_CASES[] = {
    {"partial_block", [] { return std::string(20, 'x'); }},
    {"bad_padding", zero_block_without_padding},
    {"empty", [] { return std::string(); }},
};

class PayloadCipherBadCiphertext : public testing::TestWithParam<BadCiphertextCase> {};

TEST_P(PayloadCipherBadCiphertext, FailsAndLeavesNoStateBehind) {
  PayloadCipherPtr cipher = test_cipher();
  const std::string ciphertext = GetParam().ciphertext();
  CipherOutput output;
  EXPECT_EQ(payload_cipher_decrypt(*cipher, ciphertext.data(),
                                   static_cast<int32_t>(ciphertext.size()), output),
            -1);
  // The next message decrypts.
  CipherOutput next;
  // Decrypts with the cipher that has just failed; a leftover partial block or chaining state
  // would spoil this message.
  EXPECT_EQ(payload_cipher_decrypt(*cipher, KNOWN_CIPHERTEXT.data(), 16, next), 0);
  // The 11 bytes include the terminator, which payload_cipher_decrypt leaves in place, unlike
  // payload_cipher_decrypt_text.
  EXPECT_EQ(std::string(next.block.get(), static_cast<size_t>(next.length)),
            std::string("known text", 11));
}

INSTANTIATE_TEST_SUITE_P(Cases, PayloadCipherBadCiphertext, testing::ValuesIn(BAD_CIPHERTEXT_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Otherwise the bad-padding case would only repeat the partial block.
TEST(PayloadCipher, BadPaddingCaseIsOneWholeBlock) {
  EXPECT_EQ(zero_block_without_padding().size(), 16u);
}

TEST(PayloadCipher, KeyMaterialFromTheEnvironmentOverridesTheBuildValues) {
  {
    // A null value removes both variables for this block, so that payload_key_material cannot take
    // them from the environment. They are put back at the closing brace, before the outer pair is
    // set.
    ScopedVariable pass_phrase("QDM_PAYLOAD_PASSPHRASE", nullptr);
    ScopedVariable salt("QDM_PAYLOAD_SALT", nullptr);
    const PayloadKeyMaterial built_in = payload_key_material();
    EXPECT_NE(payload_cipher_from_key_material(built_in), nullptr)
        << "the build's key material must be 8 bytes each";
  }
  ScopedVariable pass_phrase("QDM_PAYLOAD_PASSPHRASE", "testpass");
  ScopedVariable salt("QDM_PAYLOAD_SALT", "testsalt");
  PayloadCipherPtr cipher = payload_cipher_from_key_material(payload_key_material());
  ASSERT_NE(cipher, nullptr);
  EXPECT_EQ(encrypted(*cipher, "known text"), KNOWN_CIPHERTEXT);
}

// "short" has 5 bytes, "salt-too-long" 13 and "testpass9" 9. Each of them is paired with a string
// of the right length, so one wrong half must be enough to refuse the material.
const PayloadKeyMaterial WRONG_LENGTH_MATERIAL[] = {
    {"short", "testsalt"}, {"testpass", "salt-too-long"}, {"", ""}, {"testpass9", "testsalt"}};

class PayloadKeyMaterialLength : public testing::TestWithParam<PayloadKeyMaterial> {};

TEST_P(PayloadKeyMaterialLength, OtherThanEightBytesLeavesNoCipher) {
  const PayloadKeyMaterial& material = GetParam();
  EXPECT_EQ(payload_cipher_from_key_material(material), nullptr)
      << material.pass_phrase << "/" << material.salt;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PayloadKeyMaterialLength, testing::ValuesIn(WRONG_LENGTH_MATERIAL),
    [](const auto& info) {
      return qdm_test::case_name(info.index, {info.param.pass_phrase, info.param.salt});
    });

TEST(PayloadCipher, UseWithoutCipherEndsTheRunWithKeyMaterialMessage) {
  payload_cipher_instance() = nullptr;
  const RunEnd end = run_end_of([] { payload_cipher_required(payload_cipher_instance().get()); });
  EXPECT_EQ(end.status, 1);
  EXPECT_NE(end.message.find("Invalid key material"), std::string::npos) << end.message;
  payload_cipher_instance() = test_cipher();
  EXPECT_EQ(encrypted(payload_cipher_required(payload_cipher_instance().get()), "known text"),
            KNOWN_CIPHERTEXT);
  // The instance outlives this test, so a cipher left here would be seen by later tests in the
  // same process.
  payload_cipher_instance() = nullptr;
}

}  // namespace
