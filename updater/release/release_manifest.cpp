/*
 * Reads and writes the release manifest as JSON with nlohmann::json. ParseManifest bounds the text
 * size, parses it, and hands the root to ReadManifest. ReadManifest checks format, device,
 * version, the optional updatesFrom and files in that order, and stops at the first wrong field
 * with its message. ReadIdentity and ReadFile each check one object, building on ReadText; an
 * empty returned string means no fault. WriteManifest emits the same fields with ordered_json, so
 * keys come out in a fixed order.
 */
#include "updater/release/release_manifest.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace kivu::release {

namespace {

using nlohmann::json;

// Each reader says what is wrong with its field, or nothing.
std::string ReadText(const json& value, std::string_view field, std::size_t maximum, std::string& text) {
    // text is assigned before its length is checked, so after a length error it still holds the
    // rejected value; the bound counts bytes of the UTF-8 text.
    if (!value.is_string()) return std::string(field) + " must be text";
    text = value.get<std::string>();
    if (text.empty() || text.size() > maximum) {
        return std::string(field) + " must be 1 to " + std::to_string(maximum) + " characters";
    }
    return {};
}

std::string ReadIdentity(const json& value, std::string_view field, Identity& identity) {
    if (!value.is_object()) return std::string(field) + " must be an object with \"text\" and \"number\"";
    const auto text = value.find("text");
    const auto number = value.find("number");
    if (text == value.end() || number == value.end()) return std::string(field) + " needs \"text\" and \"number\"";
    if (std::string wrong = ReadText(*text, std::string(field) + ".text", kMaxVersionText, identity.text);
        !wrong.empty()) {
        return wrong;
    }
    // Every byte must lie from 0x21 to 0x7E. Spaces, control bytes and any byte of a multi-byte
    // UTF-8 sequence fail, whether char is signed or not.
    if (!std::all_of(identity.text.begin(), identity.text.end(), [](char c) { return c > 0x20 && c < 0x7F; })) {
        return std::string(field) + ".text must be printable ASCII without spaces";
    }
    // is_number_unsigned is false for negative integers and for floats, so -1 and 1.0 are refused;
    // 65535 passes and 65536 fails.
    if (!number->is_number_unsigned() || number->get<std::uint64_t>() > 0xFFFF) {
        return std::string(field) + ".number must be a number from 0 to 65535";
    }
    identity.number = static_cast<std::uint16_t>(number->get<std::uint64_t>());
    return {};
}

std::string ReadFile(const json& value, std::size_t index, ManifestFile& file) {
    const std::string field = "files[" + std::to_string(index) + "]";
    if (!value.is_object()) return field + " must be an object";
    const auto name = value.find("name");
    const auto size = value.find("size");
    const auto sha256 = value.find("sha256");
    if (name == value.end() || size == value.end() || sha256 == value.end()) {
        return field + " needs \"name\", \"size\" and \"sha256\"";
    }
    if (std::string wrong = ReadText(*name, field + ".name", kMaxFileName, file.name); !wrong.empty()) return wrong;
    // The name must be bare: no separator, no drive colon, not "." or "..", and no control bytes.
    if (std::string wrong = FileNameProblem(file.name); !wrong.empty()) return field + ".name " + wrong;
    if (!size->is_number_unsigned() || size->get<std::uint64_t>() > kMaxFileBytes) {
        return field + ".size must be a number of bytes from 0 to " + std::to_string(kMaxFileBytes);
    }
    file.size = size->get<std::uint64_t>();
    if (!sha256->is_string()) return field + ".sha256 must be text";
    file.sha256 = sha256->get<std::string>();
    // Exactly 64 characters, each 0 to 9 or a to f; upper-case hexadecimal is refused.
    if (file.sha256.size() != 64 || !std::all_of(file.sha256.begin(), file.sha256.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        })) {
        return field + ".sha256 must be 64 lower-case hexadecimal digits";
    }
    return {};
}

std::string ReadManifest(const json& root, Manifest& manifest) {
    if (!root.is_object()) return "the manifest must be a JSON object";
    const auto format = root.find("format");
    // format must be the unsigned integer 1; 1.0 or "1" is refused.
    if (format == root.end() || !format->is_number_unsigned() || format->get<std::uint64_t>() != 1) {
        return "\"format\" must be 1 (a later program reads later formats)";
    }
    const auto device = root.find("device");
    if (device == root.end() || !device->is_string() ||
        (device->get<std::string>() != "mouse" && device->get<std::string>() != "receiver")) {
        return "\"device\" must be \"mouse\" or \"receiver\"";
    }
    manifest.device = device->get<std::string>();
    const auto version = root.find("version");
    if (version == root.end()) return "\"version\" is missing";
    if (std::string wrong = ReadIdentity(*version, "version", manifest.version); !wrong.empty()) return wrong;
    if (const auto from = root.find("updatesFrom"); from != root.end()) {
        // updatesFrom may be absent or empty; when present it holds at most 64 identities.
        if (!from->is_array() || from->size() > 64) return "\"updatesFrom\" must be a list of at most 64 identities";
        for (std::size_t k = 0; k < from->size(); ++k) {
            Identity identity;
            if (std::string wrong = ReadIdentity((*from)[k], "updatesFrom[" + std::to_string(k) + "]", identity);
                !wrong.empty()) {
                return wrong;
            }
            manifest.updatesFrom.push_back(std::move(identity));
        }
    }
    const auto files = root.find("files");
    if (files == root.end() || !files->is_array() || files->empty() || files->size() > kMaxFiles) {
        return "\"files\" must be a list of 1 to " + std::to_string(kMaxFiles) + " files";
    }
    for (std::size_t k = 0; k < files->size(); ++k) {
        ManifestFile file;
        if (std::string wrong = ReadFile((*files)[k], k, file); !wrong.empty()) return wrong;
        // Find searches only the files taken so far, so a duplicate is caught at its second
        // occurrence; the search cost grows quadratically but is bounded by kMaxFiles.
        if (manifest.Find(file.name) != nullptr) return "\"" + file.name + "\" is listed twice";
        manifest.files.push_back(std::move(file));
    }
    return {};
}

nlohmann::ordered_json IdentityJson(const Identity& identity) {
    return {{"text", identity.text}, {"number", identity.number}};
}

}  // namespace

// Linear search by exact, case-sensitive name; the pointer points into files and is valid only
// until files changes.
const ManifestFile* Manifest::Find(std::string_view name) const {
    const auto found = std::find_if(files.begin(), files.end(), [&](const ManifestFile& f) { return f.name == name; });
    return found == files.end() ? nullptr : &*found;
}

std::string FileNameProblem(std::string_view name) {
    // Empty, "." and ".." are refused first; after that the first offending byte decides the
    // message.
    if (name.empty() || name == "." || name == "..") return "must name a file";
    for (char c : name) {
        if (c == '/' || c == '\\' || c == ':') return "must be a file's name in the release folder, without a folder";
        // The cast makes bytes of 0x80 and above count as non-control, so UTF-8 names pass; only
        // bytes below 0x20 and DEL are refused.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return "must not hold control characters";
    }
    return {};
}

bool ParseManifest(std::string_view text, Manifest& manifest, std::string& problem) {
    // manifest is reset first, so after a failure it holds only the fields read before the fault,
    // never leftovers from an earlier call.
    manifest = Manifest{};
    // Size is tested before parsing, so an oversized text never reaches the parser.
    if (text.size() > kMaxManifestBytes) {
        problem = "larger than " + std::to_string(kMaxManifestBytes) + " bytes";
        return false;
    }
    json root;
    try {
        root = json::parse(text);
    } catch (const json::parse_error& error) {
        // Only parse_error is caught; error.byte is the position the parser reports.
        problem = "not JSON (at byte " + std::to_string(error.byte) + ")";
        return false;
    }
    problem = ReadManifest(root, manifest);
    return problem.empty();
}

std::string WriteManifest(const Manifest& manifest) {
    nlohmann::ordered_json root = {
        {"format", manifest.format}, {"device", manifest.device}, {"version", IdentityJson(manifest.version)}};
    if (!manifest.updatesFrom.empty()) {
        nlohmann::ordered_json from = nlohmann::ordered_json::array();
        for (const Identity& identity : manifest.updatesFrom) from.push_back(IdentityJson(identity));
        root["updatesFrom"] = from;
    }
    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    for (const ManifestFile& file : manifest.files) {
        files.push_back({{"name", file.name}, {"size", file.size}, {"sha256", file.sha256}});
    }
    root["files"] = files;
    // Two-space indent with ensure_ascii off writes non-ASCII text as UTF-8; invalid UTF-8 is
    // replaced rather than throwing, and a final newline ends the text.
    return root.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace kivu::release
