// Signatures and digests by CNG (bcrypt). CNG takes neither PEM nor DER: the keys become its
// raw key blobs through the shared parser, and DER signatures its r||s form and back.
#include <windows.h>
// After windows.h, which bcrypt.h needs.
#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/signature.h"
#include "platform/system_error.h"

namespace kivu::platform {

namespace {

// NTSTATUS values that bcrypt.h leaves to ntstatus.h, which clashes with windows.h.
constexpr NTSTATUS kStatusSuccess = 0;
// Compared with the status of BCryptVerifySignature, where it alone separates a signature that
// does not match from any other failure.
constexpr NTSTATUS kStatusInvalidSignature = static_cast<NTSTATUS>(0xC000A000L);

// Formats the status as "0x" and eight upper-case hex digits (11 of the 16 bytes with the
// terminator) and passes the failure to FailWith; callers return its result directly, so `status
// == success || CngFailure(...)` answers in one expression.
bool CngFailure(std::string* error, std::string_view operation, NTSTATUS status) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
    return FailWith(error, Failure(operation, "", std::string("NTSTATUS ") + code));
}

// Owns one CNG algorithm provider for a scope. The constructor reports the open's status through
// the reference rather than failing, so each caller checks `status` before using get(). The
// destructor closes only a handle that was opened, and copies are deleted so none is closed twice.
class Algorithm {
public:
    Algorithm(const wchar_t* name, NTSTATUS& status) {
        status = BCryptOpenAlgorithmProvider(&handle_, name, nullptr, 0);
    }
    ~Algorithm() {
        if (handle_ != nullptr) BCryptCloseAlgorithmProvider(handle_, 0);
    }
    Algorithm(const Algorithm&) = delete;
    Algorithm& operator=(const Algorithm&) = delete;
    BCRYPT_ALG_HANDLE get() const { return handle_; }

private:
    BCRYPT_ALG_HANDLE handle_ = nullptr;
};

// Owns an imported key: out() lets BCryptImportKeyPair write the handle straight into the object,
// and the destructor destroys it on every return path, including after a failed sign or verify.
class KeyHandle {
public:
    KeyHandle() = default;
    ~KeyHandle() {
        if (handle_ != nullptr) BCryptDestroyKey(handle_);
    }
    KeyHandle(const KeyHandle&) = delete;
    KeyHandle& operator=(const KeyHandle&) = delete;
    BCRYPT_KEY_HANDLE* out() { return &handle_; }
    BCRYPT_KEY_HANDLE get() const { return handle_; }

private:
    BCRYPT_KEY_HANDLE handle_ = nullptr;
};

// A key blob: the header CNG wants, then the coordinates (and the private scalar).
std::vector<UCHAR> KeyBlob(ULONG magic, const P256PublicKey& point, const std::uint8_t* scalar) {
    // 32 is the byte length of one P-256 coordinate, so the blob is the header plus 64 bytes for a
    // public key, or plus 96 with the private scalar after x and y.
    BCRYPT_ECCKEY_BLOB header{magic, 32};
    std::vector<UCHAR> blob(sizeof header + 32 * (scalar != nullptr ? 3 : 2));
    std::memcpy(blob.data(), &header, sizeof header);
    std::memcpy(blob.data() + sizeof header, point.x.data(), 32);
    std::memcpy(blob.data() + sizeof header + 32, point.y.data(), 32);
    if (scalar != nullptr) std::memcpy(blob.data() + sizeof header + 64, scalar, 32);
    return blob;
}

// Wipes the blob whether or not the import succeeded, so the copy of a private scalar does not
// linger in the vector's memory; the caller's blob is left zeroed afterwards.
bool ImportKey(const wchar_t* type, std::vector<UCHAR>& blob, Algorithm& algorithm, KeyHandle& key,
               std::string* error) {
    const NTSTATUS status =
        BCryptImportKeyPair(algorithm.get(), nullptr, type, key.out(), blob.data(), static_cast<ULONG>(blob.size()), 0);
    SecureZeroMemory(blob.data(), blob.size());
    return status == kStatusSuccess || CngFailure(error, "BCryptImportKeyPair", status);
}

}  // namespace

// Opens a provider on each call. A failed open or create returns before any hash handle exists;
// after that the hash is destroyed on every path.
bool Sha256(std::string_view bytes, Sha256Digest& digest, std::string* error) {
    NTSTATUS status = 0;
    Algorithm algorithm(BCRYPT_SHA256_ALGORITHM, status);
    if (status != kStatusSuccess) return CngFailure(error, "BCryptOpenAlgorithmProvider", status);
    BCRYPT_HASH_HANDLE hash = nullptr;
    if ((status = BCryptCreateHash(algorithm.get(), &hash, nullptr, 0, nullptr, 0, 0)) != kStatusSuccess) {
        return CngFailure(error, "BCryptCreateHash", status);
    }
    // BCryptHashData takes a ULONG: large inputs go in pieces.
    constexpr std::size_t kPiece = 1u << 30;
    // A 2.5 GiB input goes in as 1 GiB, 1 GiB and 0.5 GiB, and the loop stops at the first failing
    // piece. An empty input makes no call, and the finish still yields the empty input's digest.
    for (std::size_t at = 0; at < bytes.size() && status == kStatusSuccess; at += kPiece) {
        const std::size_t size = std::min(kPiece, bytes.size() - at);
        status = BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data() + at)),
                                static_cast<ULONG>(size), 0);
    }
    if (status == kStatusSuccess) status = BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
    BCryptDestroyHash(hash);
    return status == kStatusSuccess || CngFailure(error, "BCryptHashData", status);
}

// The key and the DER signature are checked before any provider is opened, and each failure maps
// to its own SignatureCheck, so a caller can tell bad input from a failing system.
SignatureCheck VerifySignature(std::string_view publicKeyPem, std::string_view message, std::string_view derSignature,
                               std::string* error) {
    P256PublicKey point;
    if (!ReadP256PublicKey(publicKeyPem, point, nullptr, error)) return SignatureCheck::kUnusableKey;
    std::array<std::uint8_t, 64> rs;
    // CNG verifies the fixed 64-byte form: r and s as two 32-byte halves.
    if (!SignatureFromDer(derSignature, rs)) return SignatureCheck::kMalformedSignature;
    Sha256Digest digest;
    if (!Sha256(message, digest, error)) return SignatureCheck::kSystemFailure;
    NTSTATUS status = 0;
    Algorithm algorithm(BCRYPT_ECDSA_P256_ALGORITHM, status);
    if (status != kStatusSuccess) {
        CngFailure(error, "BCryptOpenAlgorithmProvider", status);
        return SignatureCheck::kSystemFailure;
    }
    std::vector<UCHAR> blob = KeyBlob(BCRYPT_ECDSA_PUBLIC_P256_MAGIC, point, nullptr);
    KeyHandle key;
    // A point off the curve is refused here.
    if (!ImportKey(BCRYPT_ECCPUBLIC_BLOB, blob, algorithm, key, error)) return SignatureCheck::kUnusableKey;
    status = BCryptVerifySignature(key.get(), nullptr, digest.data(), static_cast<ULONG>(digest.size()), rs.data(),
                                   static_cast<ULONG>(rs.size()), 0);
    // Only success counts as kValid and only the invalid-signature status as kMismatch; any other
    // status is a system failure, so a failing provider is never reported as a non-matching
    // signature.
    if (status == kStatusSuccess) return SignatureCheck::kValid;
    if (status == kStatusInvalidSignature) return SignatureCheck::kMismatch;
    CngFailure(error, "BCryptVerifySignature", status);
    return SignatureCheck::kSystemFailure;
}

bool SignMessage(std::string_view privateKeyPem, std::string_view message, std::string& derSignature,
                 std::string* error) {
    P256PrivateKey parsed;
    if (!ReadP256PrivateKey(privateKeyPem, parsed, error)) return false;
    Sha256Digest digest;
    if (!Sha256(message, digest, error)) return false;
    NTSTATUS status = 0;
    Algorithm algorithm(BCRYPT_ECDSA_P256_ALGORITHM, status);
    if (status != kStatusSuccess) return CngFailure(error, "BCryptOpenAlgorithmProvider", status);
    std::vector<UCHAR> blob = KeyBlob(BCRYPT_ECDSA_PRIVATE_P256_MAGIC, parsed.publicKey, parsed.d.data());
    // The scalar is wiped as soon as it is in the blob, and ImportKey wipes the blob, so neither
    // copy outlives the import.
    SecureZeroMemory(parsed.d.data(), parsed.d.size());
    KeyHandle key;
    if (!ImportKey(BCRYPT_ECCPRIVATE_BLOB, blob, algorithm, key, error)) return false;
    std::array<std::uint8_t, 64> rs;
    ULONG written = 0;
    status = BCryptSignHash(key.get(), nullptr, digest.data(), static_cast<ULONG>(digest.size()), rs.data(),
                            static_cast<ULONG>(rs.size()), &written, 0);
    if (status != kStatusSuccess) return CngFailure(error, "BCryptSignHash", status);
    // Anything other than the full 64 bytes is refused rather than encoded as a partial r||s.
    if (written != rs.size()) return FailWith(error, "BCryptSignHash: a signature of an unexpected size");
    derSignature = SignatureToDer(rs);
    return true;
}

}  // namespace kivu::platform
