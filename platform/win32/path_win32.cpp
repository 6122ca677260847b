#include "windows_text.h"

#include <filesystem>
#include <vector>

#include "platform/path.h"
#include "platform/text.h"

namespace kivu::platform {

using win32::FromWide;
using win32::Wide;

std::optional<std::u16string> ExecutablePath() {
    // GetModuleFileNameW cuts a long path silently, so the buffer grows until the path fits.
    std::vector<wchar_t> buffer(MAX_PATH + 1);
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return std::nullopt;
        if (length < buffer.size()) return FromWide(std::wstring_view(buffer.data(), length));
        if (buffer.size() >= 32768) return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
}

// Windows takes wide paths, so the narrow form is only for showing and for arguments: UTF-8.
std::string NativePath(std::u16string_view path) { return Utf16ToUtf8(path); }
std::u16string PathFromNative(std::string_view native) { return Utf8ToUtf16(native); }

std::filesystem::path FileSystemPath(std::u16string_view path) { return std::filesystem::path(Wide(path)); }

std::u16string FromFileSystemPath(const std::filesystem::path& path) { return FromWide(path.native()); }

bool FileExists(std::u16string_view path) {
    const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool FolderWritable(std::u16string_view folder) {
    // Access rights on Windows are ACLs that no attribute shows: the one sure answer is to
    // create a file there, which the system removes on close.
    std::wstring probe = Wide(folder.empty() ? u"." : folder);
    if (probe.back() != L'\\' && probe.back() != L'/') probe += L'\\';
    probe += L"kivu-write-probe-" + std::to_wstring(GetCurrentProcessId()) + L".tmp";
    win32::Handle file(CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    return file.valid();
}

std::optional<std::u16string> UserStateFolder() {
    // The per-user, per-machine application data folder, where Windows programs keep state.
    const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
    if (local != nullptr && local[0] != L'\0') return FromWide(local) + u"\\";
    return std::nullopt;
}

ScopedCurrentDirectory::ScopedCurrentDirectory(std::u16string_view folder) {
    const DWORD size = GetCurrentDirectoryW(0, nullptr);
    if (size == 0) return;
    std::wstring previous(size, L'\0');
    const DWORD length = GetCurrentDirectoryW(size, previous.data());
    if (length == 0 || length >= size) return;
    previous.resize(length);
    previous_ = Utf16ToUtf8(FromWide(previous));
    changed_ = SetCurrentDirectoryW(Wide(folder).c_str()) != 0;
}

ScopedCurrentDirectory::~ScopedCurrentDirectory() {
    if (changed_) SetCurrentDirectoryW(Wide(Utf8ToUtf16(previous_)).c_str());
}

}  // namespace kivu::platform
