// Release signatures through the system's cryptography: what openssl signed verifies here (on
// Windows through CNG, under Wine too), and what this program signs verifies again.
#include <gtest/gtest.h>

#include <string>

#include "platform/signature.h"
#include "tests/support/test_keys.h"

namespace kivu {
namespace {

using platform::SignatureCheck;
using namespace test::keys;

constexpr const char* kMessage = "The bytes a maker signed.\n";

std::string FromHex(std::string_view hex) {
    std::string bytes;
    for (std::size_t k = 0; k + 1 < hex.size(); k += 2) {
        bytes += static_cast<char>(std::stoi(std::string(hex.substr(k, 2)), nullptr, 16));
    }
    return bytes;
}

// `openssl dgst -sha256 -sign` of kMessage with kMakerPrivate.
const std::string kOpensslSignature = FromHex(
    "3044022051f1add58fad05e6e244df71b34a316cdd6270a9af6506585305d58cf71eb5df022054a35638b638528ee6c59a389702f12ad42"
    "93d66f3226847c2ac0cac6d33d187");

TEST(Signature, WhatOpensslSignedVerifiesAndEveryAlterationIsTold) {
    std::string changed = kMessage;
    changed[4] ^= 1;
    std::string flipped = kOpensslSignature;
    flipped[10] ^= 1;
    const struct {
        const char* what;
        const char* key;
        std::string message;
        std::string signature;
        SignatureCheck expected;
    } cases[] = {
        {"as signed", kMakerPublic, kMessage, kOpensslSignature, SignatureCheck::kValid},
        {"another key", kOtherPublic, kMessage, kOpensslSignature, SignatureCheck::kMismatch},
        {"a bit of the message", kMakerPublic, changed, kOpensslSignature, SignatureCheck::kMismatch},
        {"a bit of the signature", kMakerPublic, kMessage, flipped, SignatureCheck::kMismatch},
        {"the signature cut", kMakerPublic, kMessage, kOpensslSignature.substr(0, 40),
         SignatureCheck::kMalformedSignature},
        {"a byte after the signature", kMakerPublic, kMessage, kOpensslSignature + '\0',
         SignatureCheck::kMalformedSignature},
        {"no signature", kMakerPublic, kMessage, "", SignatureCheck::kMalformedSignature},
        {"a key of another curve", kP384Public, kMessage, kOpensslSignature, SignatureCheck::kUnusableKey},
        {"a private key for a public one", kMakerPrivate, kMessage, kOpensslSignature, SignatureCheck::kUnusableKey},
        {"no key", "", kMessage, kOpensslSignature, SignatureCheck::kUnusableKey},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_EQ(platform::VerifySignature(c.key, c.message, c.signature, &error), c.expected)
            << c.what << ": " << error;
    }
}

TEST(Signature, WhatThisProgramSignsWithEitherKeyFormVerifiesByItsPublicHalfOnly) {
    for (const auto& [privateKey, publicKey, otherPublic] : {std::tuple{kMakerPrivate, kMakerPublic, kOtherPublic},
                                                             std::tuple{kOtherPrivate, kOtherPublic, kMakerPublic}}) {
        std::string signature, error;
        ASSERT_TRUE(platform::SignMessage(privateKey, kMessage, signature, &error)) << error;
        EXPECT_EQ(platform::VerifySignature(publicKey, kMessage, signature, &error), SignatureCheck::kValid) << error;
        EXPECT_EQ(platform::VerifySignature(otherPublic, kMessage, signature), SignatureCheck::kMismatch);
    }
}

TEST(Signature, KeysThatCannotSignAreRefusedWithTheReason) {
    const struct {
        const char* what;
        std::string key;
        const char* words;
    } cases[] = {
        {"a public key", kMakerPublic, "not a PEM private key"},
        {"an encrypted key", "-----BEGIN ENCRYPTED PRIVATE KEY-----\nMIIB\n-----END ENCRYPTED PRIVATE KEY-----\n",
         "encrypted"},
        {"a header in the PEM",
         "-----BEGIN EC PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\nMIIB\n-----END EC PRIVATE KEY-----\n", "encrypted"},
        {"its end cut off", std::string(kMakerPrivate).substr(0, 80), "not a PEM private key"},
    };
    for (const auto& c : cases) {
        std::string signature, error;
        EXPECT_FALSE(platform::SignMessage(c.key, kMessage, signature, &error)) << c.what;
        EXPECT_NE(error.find(c.words), std::string::npos) << c.what << ": " << error;
    }
}

TEST(Signature, Sha256OfKnownInputs) {
    const struct {
        std::string input;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {std::string(1000, 'a'), "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3"},
    };
    for (const auto& c : cases) {
        platform::Sha256Digest digest;
        ASSERT_TRUE(platform::Sha256(c.input, digest));
        EXPECT_EQ(platform::HexDigest(digest), c.digest) << c.input.size();
    }
}

TEST(Signature, DerSignaturesAndTheirRAndSFormAreStrictlyOneAnother) {
    // r with its high bit set (a zero byte before it) and s with leading zeros (shorter).
    std::array<std::uint8_t, 64> rs{};
    rs[0] = 0x80;
    rs[31] = 1;
    rs[63] = 0x7F;
    const std::string der = platform::SignatureToDer(rs);
    EXPECT_EQ(der.size(), 2u + 2 + 33 + 2 + 1);
    std::array<std::uint8_t, 64> back{};
    ASSERT_TRUE(platform::SignatureFromDer(der, back));
    EXPECT_EQ(back, rs);

    const struct {
        const char* what;
        std::string der;
    } refused[] = {
        {"a needless zero byte", FromHex("3007020200010201"
                                         "01")},
        {"a negative integer", FromHex("300602018102017F")},
        {"an integer of 33 bytes", FromHex("3025022101") + std::string(32, '\x01') + FromHex("020101")},
        {"a long length for a short one", FromHex("30810602010102010"
                                                  "1")},
        {"the sequence longer than the bytes", FromHex("300702010102010"
                                                       "1")},
        {"an empty integer", FromHex("3005020002010"
                                     "1")},
        {"one integer", FromHex("3003020101")},
    };
    for (const auto& c : refused) EXPECT_FALSE(platform::SignatureFromDer(c.der, back)) << c.what;
}

}  // namespace
}  // namespace kivu
