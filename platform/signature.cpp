/*
 * Parses the PEM and DER encodings that both signature backends share, and writes a DER signature
 * back. DecodePem turns the base64 between the BEGIN and END lines into bytes. ReadP256PublicKey
 * and ReadP256PrivateKey walk those bytes with DerReader, which takes one tagged element at a time
 * and refuses any length that runs past what holds it. They then hand fixed-size coordinates and
 * scalars to the caller. SignatureFromDer and SignatureToDer convert between DER's two INTEGERs
 * and the 64-byte r and s form. The key readers stop at the first element that is absent,
 * mistagged or of the wrong size, putting a short reason in `error`.
 */
#include "platform/signature.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/system_error.h"

namespace kivu::platform {

namespace {

using Bytes = std::string_view;

// DER tags, each the first byte of an element; the two explicit context tags are the ones SEC 1
// uses for the curve and the public point.
constexpr std::uint8_t kSequence = 0x30;
constexpr std::uint8_t kInteger = 0x02;
constexpr std::uint8_t kBitString = 0x03;
constexpr std::uint8_t kOctetString = 0x04;
constexpr std::uint8_t kObjectId = 0x06;
constexpr std::uint8_t kExplicit0 = 0xA0;
constexpr std::uint8_t kExplicit1 = 0xA1;
// id-ecPublicKey (1.2.840.10045.2.1) and prime256v1 (1.2.840.10045.3.1.7), as their contents.
constexpr Bytes kEcPublicKeyOid{"\x2A\x86\x48\xCE\x3D\x02\x01", 7};
constexpr Bytes kP256Oid{"\x2A\x86\x48\xCE\x3D\x03\x01\x07", 8};

// One DER element after another, each length checked against what is left.
class DerReader {
public:
    explicit DerReader(Bytes bytes) : rest_(bytes) {}
    bool AtEnd() const { return rest_.empty(); }
    // The next element's content when its tag is `tag`; none (and nothing taken) otherwise.
    std::optional<Bytes> Take(std::uint8_t tag) {
        // Fails without consuming anything when fewer than two bytes are left or the tag differs,
        // so a caller may try an optional element and go on. In the short form the second byte is
        // the length itself: 04 20 followed by 32 bytes gives a 32-byte content and a 2-byte
        // header.
        if (rest_.size() < 2 || static_cast<std::uint8_t>(rest_[0]) != tag) return std::nullopt;
        std::size_t length = static_cast<std::uint8_t>(rest_[1]);
        std::size_t header = 2;
        if (length & 0x80) {
            // Keys and signatures are small: one or two length bytes, in their shortest form.
            const std::size_t count = length & 0x7F;
            // In the long form the low seven bits count the length bytes; zero and more than two
            // are refused. So is a length that a shorter form could have said: 81 7F and 82 00 FF
            // fail, while 81 80 gives 128 with a three-byte header.
            if (count < 1 || count > 2 || rest_.size() < 2 + count) return std::nullopt;
            length = 0;
            for (std::size_t k = 0; k < count; ++k) length = (length << 8) | static_cast<std::uint8_t>(rest_[2 + k]);
            if (length < 0x80 || (count == 2 && length < 0x100)) return std::nullopt;
            header += count;
        }
        // The header is at most the size left here, so the subtraction cannot wrap, and a length
        // larger than what follows is refused before substr.
        if (length > rest_.size() - header) return std::nullopt;
        const Bytes content = rest_.substr(header, length);
        // The returned content is a view into the caller's buffer, which must outlive it.
        rest_.remove_prefix(header + length);
        return content;
    }

private:
    Bytes rest_;
};

// Lets each parser record its reason and return false in one statement.
bool Fail(std::string* error, std::string_view what) { return FailWith(error, std::string(what)); }

// "AlgorithmIdentifier": id-ecPublicKey on the named curve P-256, nothing else.
bool IsP256Algorithm(Bytes algorithm) {
    DerReader reader(algorithm);
    const auto kind = reader.Take(kObjectId);
    const auto curve = reader.Take(kObjectId);
    // A parameters SEQUENCE instead of the curve, or anything after the curve, fails, so only the
    // exact pair passes.
    return kind && *kind == kEcPublicKeyOid && curve && *curve == kP256Oid && reader.AtEnd();
}

// An uncompressed point, 0x04 X Y.
bool ReadPoint(Bytes point, P256PublicKey& key) {
    // 65 bytes: the 0x04 marker and two 32-byte coordinates; compressed points are refused.
    if (point.size() != 65 || point[0] != 0x04) return false;
    std::memcpy(key.x.data(), point.data() + 1, 32);
    std::memcpy(key.y.data(), point.data() + 33, 32);
    return true;
}

// A BIT STRING of whole bytes holding a point.
bool ReadBitStringPoint(Bytes bits, P256PublicKey& key) {
    // A BIT STRING's first content byte counts the unused bits of its last byte; only zero fits a
    // byte-aligned point.
    return !bits.empty() && bits[0] == 0 && ReadPoint(bits.substr(1), key);
}

// SEC 1's ECPrivateKey: version 1, the private scalar, the curve (when named), the public point.
bool ReadEcPrivateKey(Bytes der, P256PrivateKey& key, std::string* error) {
    DerReader outer(der);
    const auto body = outer.Take(kSequence);
    // The whole input must be one SEQUENCE with nothing after it.
    if (!body || !outer.AtEnd()) return Fail(error, "not an EC private key");
    DerReader reader(*body);
    const auto version = reader.Take(kInteger);
    const auto scalar = reader.Take(kOctetString);
    // The version must be the single byte 1 and the scalar exactly 32 bytes.
    if (!version || *version != Bytes("\x01", 1) || !scalar || scalar->size() != 32) {
        return Fail(error, "not a P-256 private key");
    }
    std::memcpy(key.d.data(), scalar->data(), 32);
    // The curve is optional because in PKCS#8 it travels in the outer AlgorithmIdentifier, which
    // the caller checks before this runs.
    if (const auto parameters = reader.Take(kExplicit0)) {
        DerReader curve(*parameters);
        const auto oid = curve.Take(kObjectId);
        if (!oid || *oid != kP256Oid || !curve.AtEnd()) return Fail(error, "not a key of the P-256 curve");
    }
    const auto publicPart = reader.Take(kExplicit1);
    if (!publicPart) return Fail(error, "the private key does not carry its public key");
    DerReader point(*publicPart);
    const auto bits = point.Take(kBitString);
    if (!bits || !point.AtEnd() || !ReadBitStringPoint(*bits, key.publicKey)) {
        return Fail(error, "the private key's public key is not an uncompressed P-256 point");
    }
    // True when nothing follows the public point; otherwise the reason is recorded and false
    // returned.
    return reader.AtEnd() || Fail(error, "unexpected data in the private key");
}

// The standard base64 alphabet only: '-', '_' and every other byte give -1, which DecodePem takes
// as a failure.
int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// One INTEGER of a signature, positive and minimal, as 32 big-endian bytes.
bool ReadScalar(DerReader& reader, std::uint8_t* out) {
    auto value = reader.Take(kInteger);
    // An empty value or one whose top bit is set (negative in DER) fails.
    if (!value || value->empty() || (static_cast<std::uint8_t>((*value)[0]) & 0x80)) return false;
    if ((*value)[0] == 0 && value->size() > 1) {
        // A leading zero only where the next byte would read as negative.
        if (!(static_cast<std::uint8_t>((*value)[1]) & 0x80)) return false;
        value->remove_prefix(1);
    }
    // At most 32 bytes may remain; a shorter value is right-aligned, so 31 bytes land after one
    // leading zero.
    if (value->size() > 32) return false;
    std::memset(out, 0, 32);
    std::memcpy(out + 32 - value->size(), value->data(), value->size());
    return true;
}

void AppendScalar(std::string& der, const std::uint8_t* scalar) {
    std::size_t first = 0;
    while (first < 31 && scalar[first] == 0) ++first;
    // A set top bit would read as negative, so one zero byte goes first: a scalar starting 0x80 is
    // written as 02 21 00 followed by its 32 bytes.
    const bool pad = (scalar[first] & 0x80) != 0;
    der += static_cast<char>(kInteger);
    der += static_cast<char>(32 - first + (pad ? 1 : 0));
    if (pad) der += '\0';
    der.append(reinterpret_cast<const char*>(scalar) + first, 32 - first);
}

}  // namespace

std::string HexDigest(const Sha256Digest& digest) {
    // High nibble first, so the byte 0xA5 becomes "a5" and 32 bytes become 64 characters.
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (std::uint8_t byte : digest) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0xF];
    }
    return hex;
}

bool DecodePem(std::string_view text, std::string_view label, std::string& der) {
    const std::string begin = "-----BEGIN " + std::string(label) + "-----";
    const std::string end = "-----END " + std::string(label) + "-----";
    const std::size_t from = text.find(begin);
    // Only the first BEGIN line counts, and its END is searched for after it; `der` is left
    // untouched when either marker is missing.
    if (from == std::string_view::npos) return false;
    const std::size_t bodyStart = from + begin.size();
    const std::size_t to = text.find(end, bodyStart);
    if (to == std::string_view::npos) return false;
    der.clear();
    // Each character adds six bits, and a byte is emitted whenever eight are waiting, `count`
    // being the unused bits at the bottom. The values 19 then 16 give 12 bits, one byte
    // (19<<6|16)>>4 = 0x4D, and four bits left over.
    unsigned bits = 0;
    int count = 0;
    bool padded = false;
    for (char c : text.substr(bodyStart, to - bodyStart)) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        // Any base64 character after an '=' fails, and bits left over below eight at the end are
        // dropped.
        if (c == '=') {
            padded = true;
            continue;
        }
        const int value = Base64Value(c);
        // Headers ("Proc-Type: 4,ENCRYPTED") and data after padding are no key of ours.
        if (value < 0 || padded) return false;
        bits = (bits << 6) | static_cast<unsigned>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            der += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return !der.empty();
}

bool ReadP256PublicKey(std::string_view pem, P256PublicKey& key, std::string* der, std::string* error) {
    std::string bytes;
    // A SubjectPublicKeyInfo: one SEQUENCE holding the AlgorithmIdentifier and the point's BIT
    // STRING, and nothing after them.
    if (!DecodePem(pem, "PUBLIC KEY", bytes)) return Fail(error, "not a PEM public key");
    DerReader outer(bytes);
    const auto info = outer.Take(kSequence);
    if (!info || !outer.AtEnd()) return Fail(error, "not a public key's DER");
    DerReader reader(*info);
    const auto algorithm = reader.Take(kSequence);
    const auto bits = reader.Take(kBitString);
    if (!algorithm || !IsP256Algorithm(*algorithm)) return Fail(error, "not an ECDSA key of the P-256 curve");
    if (!bits || !reader.AtEnd() || !ReadBitStringPoint(*bits, key)) {
        return Fail(error, "not an uncompressed P-256 point");
    }
    // The DER reaches the caller only once every check has passed, moved out of `bytes`.
    if (der != nullptr) *der = std::move(bytes);
    return true;
}

bool ReadP256PrivateKey(std::string_view pem, P256PrivateKey& key, std::string* error) {
    std::string bytes;
    // The SEC 1 label is tried first. The search for the PKCS#8 BEGIN line matches neither the EC
    // label nor an ENCRYPTED PRIVATE KEY block. A block that is not found, or an EC key whose
    // encryption headers are not base64, therefore falls to the error below, which looks for
    // ENCRYPTED anywhere in the text.
    if (DecodePem(pem, "EC PRIVATE KEY", bytes)) return ReadEcPrivateKey(bytes, key, error);
    if (!DecodePem(pem, "PRIVATE KEY", bytes)) {
        return Fail(error,
                    pem.find("ENCRYPTED") != std::string_view::npos
                        ? "an encrypted private key (write it without a password: openssl pkey -in KEY -out PLAIN)"
                        : "not a PEM private key");
    }
    DerReader outer(bytes);
    const auto info = outer.Take(kSequence);
    if (!info || !outer.AtEnd()) return Fail(error, "not a private key's DER");
    DerReader reader(*info);
    const auto version = reader.Take(kInteger);
    const auto algorithm = reader.Take(kSequence);
    const auto inner = reader.Take(kOctetString);
    // The PKCS#8 version must be the single byte 0; the inner OCTET STRING holds the SEC 1 key
    // that ReadEcPrivateKey parses.
    if (!version || *version != Bytes("\x00", 1) || !algorithm || !inner) return Fail(error, "not a PKCS #8 key");
    if (!IsP256Algorithm(*algorithm)) return Fail(error, "not an ECDSA key of the P-256 curve");
    // Attributes may follow ([0]); they say nothing the signature needs.
    return ReadEcPrivateKey(*inner, key, error);
}

bool SignatureFromDer(std::string_view der, std::array<std::uint8_t, 64>& rs) {
    DerReader outer(der);
    const auto body = outer.Take(kSequence);
    if (!body || !outer.AtEnd()) return false;
    DerReader reader(*body);
    // r fills the first 32 bytes and s the last 32; anything after s fails.
    return ReadScalar(reader, rs.data()) && ReadScalar(reader, rs.data() + 32) && reader.AtEnd();
}

// Writes r and s as minimal positive INTEGERs inside one SEQUENCE, the form SignatureFromDer
// accepts.
std::string SignatureToDer(const std::array<std::uint8_t, 64>& rs) {
    std::string body;
    AppendScalar(body, rs.data());
    AppendScalar(body, rs.data() + 32);
    // At most 2 * 35 bytes: the short length form always fits.
    return std::string(1, static_cast<char>(kSequence)) + static_cast<char>(body.size()) + body;
}

}  // namespace kivu::platform
