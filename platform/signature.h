// Signatures of firmware releases: ECDSA on the P-256 curve over SHA-256, and SHA-256 digests,
// done by the system's own cryptography (libcrypto on Linux, CNG on Windows), one backend each.
// Keys are PEM text as openssl writes it; signatures are DER, as `openssl dgst -sign` writes
// them, so that a maker may sign with either tool. Nothing here reads a file.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kivu::platform {

using Sha256Digest = std::array<std::uint8_t, 32>;

// The digest of `bytes`. False (with the reason in `error`) only when the system's provider fails.
bool Sha256(std::string_view bytes, Sha256Digest& digest, std::string* error = nullptr);

// Lower-case hexadecimal, 64 characters.
std::string HexDigest(const Sha256Digest& digest);

enum class SignatureCheck {
    kValid,               // made by the key's private half over these bytes
    kMismatch,            // well-formed, but not by this key over these bytes
    kMalformedSignature,  // not a DER ECDSA P-256 signature
    kUnusableKey,         // not a PEM P-256 public key (the reason in `error`)
    kSystemFailure,       // the system's provider failed (the reason in `error`)
};

// Whether `derSignature` is the key's signature of `message`.
SignatureCheck VerifySignature(std::string_view publicKeyPem, std::string_view message, std::string_view derSignature,
                               std::string* error = nullptr);

// Signs `message` with a PEM P-256 private key ("PRIVATE KEY" or "EC PRIVATE KEY", unencrypted:
// an encrypted key is refused, never asked a password for). The signature is DER.
bool SignMessage(std::string_view privateKeyPem, std::string_view message, std::string& derSignature,
                 std::string* error = nullptr);

// The encodings both backends share, parsed here once with every length checked against what
// holds it. A P-256 point is its two 32-byte big-endian coordinates.
struct P256PublicKey {
    std::array<std::uint8_t, 32> x{};
    std::array<std::uint8_t, 32> y{};
};
struct P256PrivateKey {
    P256PublicKey publicKey;
    std::array<std::uint8_t, 32> d{};
};
// The DER between "-----BEGIN <label>-----" and its END line; false when absent or not base64.
bool DecodePem(std::string_view text, std::string_view label, std::string& der);
// A SubjectPublicKeyInfo of an uncompressed P-256 point ("PUBLIC KEY"); the DER goes to `der`.
bool ReadP256PublicKey(std::string_view pem, P256PublicKey& key, std::string* der, std::string* error);
// A PKCS#8 ("PRIVATE KEY") or SEC 1 ("EC PRIVATE KEY") P-256 key that carries its public point.
bool ReadP256PrivateKey(std::string_view pem, P256PrivateKey& key, std::string* error);
// A DER ECDSA signature as r and s, 32 bytes each (the form CNG takes), strictly: minimal
// integers, positive, nothing after them.
bool SignatureFromDer(std::string_view der, std::array<std::uint8_t, 64>& rs);
std::string SignatureToDer(const std::array<std::uint8_t, 64>& rs);

}  // namespace kivu::platform
