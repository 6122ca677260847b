// The frames between the updater and its programmer host, the helper process that runs the
// facade library (and so the maker's plug-in) for it. Both ends are the same program, so the
// fields are in its own byte order; lengths from the other end are still checked.
//
//   to the host:   'O' vid:i32 pid:i32                  OpenDevice
//                  'P' address:u32 count:u32 bytes       Program
//   from the host: 'B' bound:u8 n:u32 (length:u32 text)  the binding's outcome and the messages
//                                                        it would have shown, once, first, then
//                      details (see BindingDetails):
//                      loaded:u8 exports:u8 (length:u32 reason)   the library
//                      loaded:u8 emulated:u8 (length:u32 reason)  the plug-in module
//                      n:u32                                      how many of the messages
//                                                                 the library showed itself
//                  'R' result:i32                        the answer to the last request
//                  'M' message:u32 wParam:u64 lParam:i64 a window message from the plug-in
//                  'X' (length:u32 text) twice              a message box of the library's, with
//                                                        its caption, for the updater to show
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace kivu::isp::wire {

inline constexpr char kOpenDevice = 'O';
inline constexpr char kProgram = 'P';
inline constexpr char kBound = 'B';
inline constexpr char kResult = 'R';
inline constexpr char kMessage = 'M';
inline constexpr char kMessageBox = 'X';

// A message longer than this is cut: it is text for a message box.
inline constexpr std::uint32_t kMaxMessageLength = 4096;
inline constexpr std::uint32_t kMaxMessages = 16;

template <typename Value>
void Put(std::string& frame, Value value) {
    char bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    frame.append(bytes, sizeof value);
}

// A text with its length, cut at kMaxMessageLength.
inline void PutText(std::string& frame, const std::string& text) {
    const std::string kept = text.substr(0, kMaxMessageLength);
    Put(frame, static_cast<std::uint32_t>(kept.size()));
    frame += kept;
}

}  // namespace kivu::isp::wire
