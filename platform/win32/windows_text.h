// What the Windows backends share: wide strings in both spellings and the system's message for
// an error code. Included only by this folder's files.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace kivu::platform::win32 {

// wchar_t is 16 bits here; the copies keep the two types apart without aliasing tricks.
inline std::wstring Wide(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }
inline std::u16string FromWide(std::wstring_view text) { return std::u16string(text.begin(), text.end()); }

// The system's message for `code`, on one line, without its trailing period and line break.
std::u16string SystemMessage(DWORD code);
std::string SystemMessageUtf8(DWORD code);
// The same, for a failure about a file: the system's "%1" ("Bad EXE format for %1") says its
// name, which the system leaves to the caller.
std::u16string SystemMessage(DWORD code, std::u16string_view path);
std::string SystemMessageUtf8(DWORD code, std::u16string_view path);

// Closes a kernel handle with its owner.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() { Reset(); }
    Handle(Handle&& other) noexcept : handle_(other.Release()) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            Reset();
            handle_ = other.Release();
        }
        return *this;
    }
    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    HANDLE Release() {
        HANDLE handle = handle_;
        handle_ = nullptr;
        return handle;
    }
    void Reset() {
        if (valid()) CloseHandle(handle_);
        handle_ = nullptr;
    }

private:
    HANDLE handle_ = nullptr;
};

}  // namespace kivu::platform::win32
