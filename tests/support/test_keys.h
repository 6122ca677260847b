// Keys for the tests of release signatures, made once with openssl and kept here, so that the
// Windows build's tests under Wine hold CNG against what openssl made.
#pragma once

namespace kivu::test::keys {

// openssl genpkey P-256 (PKCS #8) and its public half; an "EC PRIVATE KEY" (SEC 1) of ecparam
// -genkey and its public half; a P-384 public key.
inline constexpr const char* kMakerPrivate = R"(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgCa2ETAQSnwKkF2hu
Dj0RvwulChyju9isdMFEI7/xHquhRANCAASszK7s0KtnkROMmOAxjNJ92QrQ5yLs
OSwE/tk6VLAYofnuh5nBgdiERGIgm3gEew062o9NcciOuVcX2AKBUtCS
-----END PRIVATE KEY-----
)";
inline constexpr const char* kMakerPublic = R"(-----BEGIN PUBLIC KEY-----
MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAErMyu7NCrZ5ETjJjgMYzSfdkK0Oci
7DksBP7ZOlSwGKH57oeZwYHYhERiIJt4BHsNOtqPTXHIjrlXF9gCgVLQkg==
-----END PUBLIC KEY-----
)";
inline constexpr const char* kOtherPrivate = R"(-----BEGIN EC PRIVATE KEY-----
MHcCAQEEIDjAiuY2Jh0/IUOSknUVZqS5CpA6pkzsLJYSiKDK5rQCoAoGCCqGSM49
AwEHoUQDQgAEWmmlJWMIp4xmwOJLIXg4VGTbRvAUtil7jVuNGWMt3I1kyF1ssmeT
YApo4QpV+y8dxpSnjoB+Ea7oly5f+fx8Cg==
-----END EC PRIVATE KEY-----
)";
inline constexpr const char* kOtherPublic = R"(-----BEGIN PUBLIC KEY-----
MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEWmmlJWMIp4xmwOJLIXg4VGTbRvAU
til7jVuNGWMt3I1kyF1ssmeTYApo4QpV+y8dxpSnjoB+Ea7oly5f+fx8Cg==
-----END PUBLIC KEY-----
)";
inline constexpr const char* kP384Public = R"(-----BEGIN PUBLIC KEY-----
MHYwEAYHKoZIzj0CAQYFK4EEACIDYgAE0iJ4vG81nWozNmDhHo+83O/2WIbD68yR
LfTBBUDWuXy7f/X6vBuNQJxgrwxgx0ZV07JerW5dXl7u2oRZE5KEuoTbRvWNQqnX
2nA7mU+E62XQdi+V4u00PHFpoYIbV2ic
-----END PUBLIC KEY-----
)";
}  // namespace kivu::test::keys
