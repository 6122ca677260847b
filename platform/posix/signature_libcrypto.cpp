// Signatures and digests by libcrypto (OpenSSL). The keys pass the shared parser first, so that
// both systems accept the same keys: libcrypto alone would take other curves too.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

#include "platform/signature.h"
#include "platform/system_error.h"

namespace kivu::platform {

namespace {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Context = std::unique_ptr<EVP_MD_CTX, ContextFree>;

// libcrypto's queue of errors as one message, emptied so that the next call starts clean.
std::string CryptoMessage() {
    std::string message;
    while (const unsigned long code = ERR_get_error()) {
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        if (!message.empty()) message += "; ";
        message += text;
    }
    return message.empty() ? "unknown error" : message;
}

bool CryptoFailure(std::string* error, std::string_view operation) {
    return FailWith(error, Failure(operation, "", CryptoMessage()));
}

// A key file is never asked a password for: an update or a script must not wait at a prompt.
int NoPassword(char*, int, int, void*) { return -1; }

}  // namespace

bool Sha256(std::string_view bytes, Sha256Digest& digest, std::string* error) {
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
        length != digest.size()) {
        return CryptoFailure(error, "EVP_Digest");
    }
    return true;
}

SignatureCheck VerifySignature(std::string_view publicKeyPem, std::string_view message, std::string_view derSignature,
                               std::string* error) {
    P256PublicKey point;
    std::string der;
    if (!ReadP256PublicKey(publicKeyPem, point, &der, error)) return SignatureCheck::kUnusableKey;
    std::array<std::uint8_t, 64> rs;
    if (!SignatureFromDer(derSignature, rs)) return SignatureCheck::kMalformedSignature;
    const auto* cursor = reinterpret_cast<const unsigned char*>(der.data());
    Key key(d2i_PUBKEY(nullptr, &cursor, static_cast<long>(der.size())));
    if (!key) {
        FailWith(error, Failure("d2i_PUBKEY", "", CryptoMessage()));
        return SignatureCheck::kUnusableKey;
    }
    Context context(EVP_MD_CTX_new());
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) {
        CryptoFailure(error, "EVP_DigestVerifyInit");
        return SignatureCheck::kSystemFailure;
    }
    const int verdict =
        EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(derSignature.data()),
                         derSignature.size(), reinterpret_cast<const unsigned char*>(message.data()), message.size());
    if (verdict == 1) return SignatureCheck::kValid;
    // A signature that does not verify leaves its reasons queued: they are no failure of ours.
    ERR_clear_error();
    return SignatureCheck::kMismatch;
}

bool SignMessage(std::string_view privateKeyPem, std::string_view message, std::string& derSignature,
                 std::string* error) {
    P256PrivateKey parsed;
    if (!ReadP256PrivateKey(privateKeyPem, parsed, error)) return false;
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(privateKeyPem.data(), static_cast<int>(privateKeyPem.size())));
    Key key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPassword, nullptr) : nullptr);
    if (!key) return CryptoFailure(error, "PEM_read_bio_PrivateKey");
    Context context(EVP_MD_CTX_new());
    if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) {
        return CryptoFailure(error, "EVP_DigestSignInit");
    }
    std::size_t length = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(message.data());
    if (EVP_DigestSign(context.get(), nullptr, &length, bytes, message.size()) != 1) {
        return CryptoFailure(error, "EVP_DigestSign");
    }
    derSignature.assign(length, '\0');
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(derSignature.data()), &length, bytes,
                       message.size()) != 1) {
        return CryptoFailure(error, "EVP_DigestSign");
    }
    derSignature.resize(length);
    return true;
}

}  // namespace kivu::platform
