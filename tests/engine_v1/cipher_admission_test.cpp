/*
 * Checks that the legacy and current libraries' CreateCryptor accept exactly the cipher ids marked
 * as admitted. A refused id must throw EDE_BAD_CIPHER and leave the cryptor without a cipher. The
 * legacy library takes only AES, while the current one takes AES, Blowfish and Camellia and
 * refuses the raw id 3.
 */
#include <gtest/gtest.h>

#include "engine_v1/cryptor.h"
#include "engine_v2/cryptor.h"

namespace {

using qxv::crypto::CIPHER_AES;
using qxv::crypto::CIPHER_BLOWFISH;
using qxv::crypto::CIPHER_CAMELLIA;

// Each library admits its own ciphers and refuses the others before making anything.
TEST(CreateCryptor, EachLibraryAdmitsOnlyItsOwnCiphers)
{
    using Create = void (*)(int32_t, int32_t, qxv::crypto::UCryptor&);
    struct Case {
        const char* library;
        Create create;
        int32_t cipher;
        bool admitted;
    };
    // Both factories share the Create signature, so one table drives both libraries.
    const Case cases[] = {
        {"legacy", QVTRLibV1::CreateCryptor, CIPHER_AES, true},
        {"legacy", QVTRLibV1::CreateCryptor, CIPHER_BLOWFISH, false},
        {"legacy", QVTRLibV1::CreateCryptor, CIPHER_CAMELLIA, false},
        {"current", QVTRLibV2::CreateCryptor, CIPHER_AES, true},
        {"current", QVTRLibV2::CreateCryptor, CIPHER_BLOWFISH, true},
        {"current", QVTRLibV2::CreateCryptor, CIPHER_CAMELLIA, true},
        {"current", QVTRLibV2::CreateCryptor, 3, false},
    };
    for (const Case& c : cases) {
        qxv::crypto::UCryptor cryptor;
        try {
            // An admitted cipher must leave a cipher set; a refused one must throw, and the catch
            // checks that no cipher was set.
            c.create(c.cipher, qxv::crypto::MODE_CBC, cryptor);
            EXPECT_TRUE(c.admitted) << c.library << " cipher " << c.cipher;
            EXPECT_NE(cryptor.Cipher(), nullptr) << c.library << " cipher " << c.cipher;
        } catch (qxv::crypto::_tagENDECRYPTERROR error) {
            EXPECT_FALSE(c.admitted) << c.library << " cipher " << c.cipher;
            EXPECT_EQ(error, qxv::crypto::EDE_BAD_CIPHER);
            EXPECT_EQ(cryptor.Cipher(), nullptr);
        }
    }
}

}  // namespace
