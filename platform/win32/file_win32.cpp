#include "windows_text.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <cwchar>

#include "platform/file.h"
#include "platform/system_error.h"
#include "platform/text.h"

namespace kivu::platform {

namespace {

// The C runtime's stream over an open file handle, which it owns from then on (the handle is
// closed when no stream can be made).
File StreamOf(win32::Handle& handle, int flags, const char* mode, std::string* error) {
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle.get()), flags | _O_BINARY);
    if (fd < 0) {
        FailWith(error, ErrnoMessage(errno));
        return nullptr;
    }
    handle.Release();  // the descriptor owns it now
    std::FILE* stream = _fdopen(fd, mode);
    if (stream == nullptr) {
        FailWith(error, ErrnoMessage(errno));
        _close(fd);
    }
    return File(stream);
}

// Opens for reading with sharing as the C runtime does, and lets only a file on a disk
// through: a folder gives the system's own refusal, a pipe or a device is refused without
// waiting for a writer.
File OpenRegularForReading(const std::wstring& path, std::string* error) {
    win32::Handle handle(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle.valid()) {
        FailWith(error, win32::SystemMessageUtf8(GetLastError()));
        return nullptr;
    }
    if (GetFileType(handle.get()) != FILE_TYPE_DISK) {
        FailWith(error, "Not a regular file");
        return nullptr;
    }
    return StreamOf(handle, _O_RDONLY, "rb", error);
}

}  // namespace

File OpenFile(std::u16string_view path, const char* mode, std::string* error) {
    const std::wstring wide = win32::Wide(path);
    if (mode[0] == 'r' && std::strchr(mode, '+') == nullptr) return OpenRegularForReading(wide, error);
    std::wstring wideMode(mode, mode + std::strlen(mode));
    if (wideMode.find(L'b') == std::wstring::npos) wideMode += L'b';  // never translate line ends
    SetLastError(ERROR_SUCCESS);
    File file(_wfopen(wide.c_str(), wideMode.c_str()));
    if (!file) {
        // The C runtime keeps the system's code, which says more than errno's few values.
        const DWORD code = GetLastError();
        FailWith(error, code != ERROR_SUCCESS ? win32::SystemMessageUtf8(code) : ErrnoMessage(errno));
    }
    return file;
}

namespace {

// Opens (or makes) `path` for `access` and keeps it only when it is the user's own regular file
// with one name. FILE_FLAG_OPEN_REPARSE_POINT opens a link itself instead of what it points to,
// which is then refused. Ownership is the folder's access control's matter on Windows. A file
// this user may not write (read-only, a folder) is a refusal too: the caller then writes
// elsewhere instead of not at all.
win32::Handle OpenOwnFile(std::u16string_view path, DWORD access, DWORD share, std::string* error, bool* refused) {
    if (refused != nullptr) *refused = false;
    win32::Handle handle(CreateFileW(win32::Wide(path).c_str(), access | FILE_READ_ATTRIBUTES, share, nullptr,
                                     OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle.valid()) {
        const DWORD code = GetLastError();
        if (refused != nullptr) *refused = code == ERROR_ACCESS_DENIED;
        FailWith(error, win32::SystemMessageUtf8(code));
        return handle;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const char* refusal = nullptr;
    if (GetFileType(handle.get()) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle.get(), &info)) {
        refusal = "Not a regular file";
    } else if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        refusal = "a symbolic link";
    } else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        refusal = "Not a regular file";
    } else if (info.nNumberOfLinks != 1) {
        refusal = "a file with more than one name";
    }
    if (refusal != nullptr) {
        if (refused != nullptr) *refused = true;
        FailWith(error, refusal);
        return win32::Handle();
    }
    return handle;
}

}  // namespace

File OpenOwnFileForAppending(std::u16string_view path, std::string* error, bool* refused) {
    win32::Handle handle =
        OpenOwnFile(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, error, refused);
    if (!handle.valid()) return nullptr;
    return StreamOf(handle, _O_WRONLY | _O_APPEND, "ab", error);
}

bool FileSize(std::FILE* file, long long& size, std::string* error) {
    struct _stati64 info {};
    if (_fstati64(_fileno(file), &info) != 0) return FailWith(error, ErrnoMessage(errno));
    std::rewind(file);
    size = static_cast<long long>(info.st_size);
    return true;
}

File OpenOwnFileForWriting(std::u16string_view path, std::string* error, bool* refused) {
    // OPEN_ALWAYS, not CREATE_ALWAYS: a file that is then refused must be left as it was.
    win32::Handle handle = OpenOwnFile(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, error, refused);
    if (!handle.valid()) return nullptr;
    if (!SetEndOfFile(handle.get())) {
        FailWith(error, win32::SystemMessageUtf8(GetLastError()));
        return nullptr;
    }
    return StreamOf(handle, _O_WRONLY, "wb", error);
}

bool IdentifyFile(std::u16string_view path, FileIdentity& identity) {
    win32::Handle handle(CreateFileW(win32::Wide(path).c_str(), FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!handle.valid() || !GetFileInformationByHandle(handle.get(), &info)) return false;
    identity.volume = info.dwVolumeSerialNumber;
    identity.index = static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    return true;
}

bool MayReplaceFile(std::u16string_view path, std::string* error) {
    // Ownership is the folder's access control's matter on Windows, as for the log.
    win32::Handle handle(CreateFileW(win32::Wide(path).c_str(), FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle.valid()) {
        const DWORD code = GetLastError();
        // Absent; a missing folder is said when the file is created there.
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return true;
        return FailWith(error, win32::SystemMessageUtf8(code));
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(handle.get()) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle.get(), &info)) {
        return FailWith(error, "Not a regular file");
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return FailWith(error, "a symbolic link");
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return FailWith(error, "Not a regular file");
    return true;
}

File CreateFileBeside(std::u16string_view target, std::u16string& created, std::string* error) {
    // CREATE_NEW never opens what is there, a link included; a name taken gives the next one.
    const unsigned long long seed = GetTickCount64() ^ (static_cast<unsigned long long>(GetCurrentProcessId()) << 32);
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        wchar_t suffix[32];
        swprintf(suffix, sizeof suffix / sizeof suffix[0], L".%llx", seed + attempt);
        const std::wstring name = win32::Wide(target) + suffix;
        win32::Handle handle(CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!handle.valid()) {
            const DWORD code = GetLastError();
            if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) continue;
            FailWith(error, win32::SystemMessageUtf8(code));
            return nullptr;
        }
        created = win32::FromWide(name);
        File file = StreamOf(handle, _O_WRONLY, "wb", error);
        if (!file) DeleteFileW(name.c_str());
        return file;
    }
    FailWith(error, win32::SystemMessageUtf8(ERROR_FILE_EXISTS));
    return nullptr;
}

bool PutInPlace(std::u16string_view from, std::u16string_view to, std::string* error) {
    if (!MoveFileExW(win32::Wide(from).c_str(), win32::Wide(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return FailWith(error, win32::SystemMessageUtf8(GetLastError()));
    }
    return true;
}

}  // namespace kivu::platform
