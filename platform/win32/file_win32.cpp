#include "windows_text.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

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

File OpenOwnFileForAppending(std::u16string_view path, std::string* error, bool* refused) {
    if (refused != nullptr) *refused = false;
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself instead of what it points to, which is
    // then refused. Ownership is the folder's access control's matter on Windows.
    win32::Handle handle(CreateFileW(win32::Wide(path).c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle.valid()) {
        FailWith(error, win32::SystemMessageUtf8(GetLastError()));
        return nullptr;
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
        return nullptr;
    }
    return StreamOf(handle, _O_WRONLY | _O_APPEND, "ab", error);
}

bool FileSize(std::FILE* file, long long& size, std::string* error) {
    struct _stati64 info {};
    if (_fstati64(_fileno(file), &info) != 0) return FailWith(error, ErrnoMessage(errno));
    std::rewind(file);
    size = static_cast<long long>(info.st_size);
    return true;
}

}  // namespace kivu::platform
