/*
 * Runs the programmer host as a child process and turns the frames it sends into state that the
 * updater's threads wait on. Start launches the child with the program folder appended to its
 * arguments. The constructor starts a reader thread that parses frames until the channel ends or
 * something unexpected arrives. The reader records the binding report, call results and the host's
 * end under mutex_ and wakes changed_, while Start and Call wait on changed_ with a time limit.
 * Calls run one at a time under callMutex_, and a time-out or Abandon kills the child, after which
 * the reader records how it ended.
 */
#include "updater/isp/programmer_process.h"

#include "platform/message_box.h"
#include "platform/message_window.h"
#include "platform/text.h"
#include "updater/isp/programmer_wire.h"

namespace kivu::isp {

std::unique_ptr<ProgrammerProcess> ProgrammerProcess::Start(const ProgrammerHostCommand& command,
                                                            const std::u16string& programFolder,
                                                            KivuWindowHandle window, std::chrono::seconds limit,
                                                            std::string& why, std::stop_token stop,
                                                            StartFailure* failure) {
    StartFailure ignored = StartFailure::kNone;
    // Points at the caller's slot or a local, so the code below can set the outcome without
    // checking for null each time.
    StartFailure& how = failure != nullptr ? *failure : ignored;
    how = StartFailure::kNotStarted;
    std::vector<std::u16string> arguments = command.arguments;
    arguments.push_back(programFolder);
    std::unique_ptr<platform::ChildProcess> child =
        platform::StartChildProcess(command.program, arguments, &why, platform::ChildChannel::kPrivate);
    if (!child) return nullptr;
    std::unique_ptr<ProgrammerProcess> process(new ProgrammerProcess(std::move(child), window));
    // A stop (the window closed while the plug-in loads) ends the wait at once.
    ProgrammerProcess* const starting = process.get();
    // The callback takes mutex_ before notifying, so the wake cannot fall between the waiter
    // checking its predicate and blocking.
    std::stop_callback wake(stop, [starting] {
        std::lock_guard lock(starting->mutex_);
        starting->changed_.notify_all();
    });
    // Declared after process, so the lock is released before the process's destructor runs on an
    // early return and joins the reader, which needs mutex_.
    std::unique_lock lock(process->mutex_);
    // False only when the limit passed with nothing reported, no end and no stop.
    const bool done = process->changed_.wait_for(
        lock, limit, [&] { return process->reported_ || process->ended_ || stop.stop_requested(); });
    // A stop outranks a time-out or an end, unless the binding was already reported.
    if (!process->reported_ && stop.stop_requested()) {
        how = StartFailure::kStopped;
        why = "the programmer host's start was stopped";
        return nullptr;  // the destructor ends it
    }
    if (!done) {
        how = StartFailure::kTimedOut;
        why = "the programmer host did not start within " + std::to_string(limit.count()) + " s";
        return nullptr;
    }
    // Done without a report and without a stop means the reader saw the channel end first.
    if (!process->reported_) {
        how = StartFailure::kEnded;
        why = "the programmer host ended as it started: " + process->how_;
        return nullptr;
    }
    how = StartFailure::kNone;
    return process;
}

ProgrammerProcess::ProgrammerProcess(std::unique_ptr<platform::ChildProcess> child, KivuWindowHandle window)
    : child_(std::move(child)), window_(window) {
    // Started last, once child_ and window_ are set.
    reader_ = std::thread([this] { ReadFrames(); });
}

ProgrammerProcess::~ProgrammerProcess() {
    // No call is in progress here (the worker that makes them has been joined): the host waits
    // for a request, and nothing of the device is lost by ending it.
    child_->Kill();
    // The Kill ends the channel, so the reader's next read fails, it records the end, and its loop
    // returns.
    reader_.join();
}

bool ProgrammerProcess::ended() {
    std::lock_guard lock(mutex_);
    return ended_;
}

bool ProgrammerProcess::Receive(void* data, std::size_t size) {
    if (child_->Read(data, size)) return true;
    // Lets ReadFrames tell a host that went away from one that sent an unexpected frame.
    channelEnded_ = true;
    return false;
}

template <typename Value>
bool ProgrammerProcess::Take(Value& value) {
    return Receive(&value, sizeof value);
}

bool ProgrammerProcess::ReadText(std::string& text) {
    std::uint32_t length = 0;
    // The length is checked before any allocation, so a text takes at most 4096 bytes.
    if (!Take(length) || length > wire::kMaxMessageLength) return false;
    text.assign(length, '\0');
    return Receive(text.data(), text.size());
}

bool ProgrammerProcess::ReadBound() {
    std::uint8_t bound = 0;
    std::uint32_t count = 0;
    // At most 16 messages are accepted.
    if (!Take(bound) || !Take(count) || count > wire::kMaxMessages) return false;
    std::vector<std::u16string> messages;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string text;
        if (!ReadText(text)) return false;
        messages.push_back(platform::Utf8ToUtf16(text));
    }
    BindingDetails details;
    std::uint8_t libraryLoaded = 0, moduleLoaded = 0, moduleEmulated = 0;
    // A claim of more library-shown messages than were sent is rejected; for example, 3 messages
    // with a count of 4.
    if (!Take(libraryLoaded) || !Take(details.exports) || !ReadText(details.libraryReason) || !Take(moduleLoaded) ||
        !Take(moduleEmulated) || !ReadText(details.moduleReason) || !Take(details.libraryMessages) ||
        details.libraryMessages > count) {
        return false;
    }
    details.libraryLoaded = libraryLoaded != 0;
    details.moduleLoaded = moduleLoaded != 0;
    details.moduleEmulated = moduleEmulated != 0;
    std::lock_guard lock(mutex_);
    // A second binding frame is rejected, and the reader ends the host as garbled.
    if (reported_) return false;  // said once, first
    // These are written before reported_ is set under the lock. The unguarded accessors therefore
    // see them once Start has observed reported_.
    bound_ = bound != 0;
    messages_ = std::move(messages);
    details_ = std::move(details);
    reported_ = true;
    changed_.notify_all();
    return true;
}

void ProgrammerProcess::ReadFrames() {
    for (char tag = 0; Take(tag);) {
        if (tag == wire::kBound) {
            if (!ReadBound()) break;
        } else if (tag == wire::kResult) {
            std::int32_t result = 0;
            if (!Take(result)) break;
            std::lock_guard lock(mutex_);
            // Call cleared result_ before sending, so this is the answer to the current request.
            result_ = result;
            changed_.notify_all();
        } else if (tag == wire::kMessage) {
            std::uint32_t message = 0;
            std::uint64_t wParam = 0;
            std::int64_t lParam = 0;
            if (!Take(message) || !Take(wParam) || !Take(lParam)) break;
            if (window_ != nullptr) {
                platform::SendWindowMessage(window_, message, static_cast<std::uintptr_t>(wParam),
                                            static_cast<std::intptr_t>(lParam));
            }
        } else if (tag == wire::kMessageBox) {
            std::string text, caption;
            if (!ReadText(text) || !ReadText(caption)) break;
            // Shown on this thread: the call in progress waits for the plug-in, which waits for
            // the box, as it would in the updater's own process.
            platform::ShowMessageBox(platform::Utf8ToUtf16(text), platform::Utf8ToUtf16(caption));
        } else {
            break;  // not the host speaking: end it
        }
    }
    // A host whose channel ended has ended (by itself, or at a Kill of ours that the caller
    // accounts for): how is the reason, read before anything else happens to it. One that spoke
    // nonsense is ended here.
    const bool garbled = !channelEnded_;
    if (garbled) child_->Kill();
    std::string how = child_->WaitForEnd();
    if (garbled) how = "it sent what is not the programmer's answer, and was ended";
    std::lock_guard lock(mutex_);
    how_ = std::move(how);
    ended_ = true;
    changed_.notify_all();
}

ProgrammerCall ProgrammerProcess::Call(const std::string& request, std::chrono::seconds limit) {
    std::lock_guard one(callMutex_);
    {
        std::lock_guard lock(mutex_);
        // Clears any answer left from an earlier call, so it is not taken as this call's result.
        result_.reset();
    }
    // A host that has gone cannot take the request; the reader then records how it ended.
    if (!child_->Write(request.data(), request.size())) child_->Kill();
    std::unique_lock lock(mutex_);
    const bool answered = changed_.wait_for(lock, limit, [&] { return result_.has_value() || ended_; });
    // An answer counts even if the host ended just after giving it.
    if (result_) return {ProgrammerCall::Outcome::kReturned, *result_, {}};
    if (!answered) {
        // Unlocks around the Kill so the reader can take mutex_ to record the end. The code then
        // waits for ended_, so how_ is set before returning.
        lock.unlock();
        child_->Kill();
        lock.lock();
        changed_.wait(lock, [&] { return ended_; });
        return {ProgrammerCall::Outcome::kTimedOut, 0, {}};
    }
    // Set by Abandon before its Kill, so this call reports kAbandoned rather than kEnded.
    if (abandoned_) return {ProgrammerCall::Outcome::kAbandoned, 0, {}};
    return {ProgrammerCall::Outcome::kEnded, 0, how_};
}

ProgrammerCall ProgrammerProcess::OpenDevice(std::int32_t vendorId, std::int32_t productId,
                                             std::chrono::seconds limit) {
    // The frame is 'O' plus two 4-byte ids, 9 bytes in all.
    std::string request(1, wire::kOpenDevice);
    wire::Put(request, vendorId);
    wire::Put(request, productId);
    return Call(request, limit);
}

ProgrammerCall ProgrammerProcess::Program(std::uint32_t loadAddress, const std::uint8_t* image, std::uint32_t count,
                                          std::chrono::seconds limit) {
    // The frame is 'P', the address, the count, then the image; a 256-byte image gives 265 bytes.
    std::string request(1, wire::kProgram);
    wire::Put(request, loadAddress);
    wire::Put(request, count);
    request.append(reinterpret_cast<const char*>(image), count);
    return Call(request, limit);
}

void ProgrammerProcess::Abandon() {
    {
        std::lock_guard lock(mutex_);
        // Set before the Kill, so a waiting Call sees it when the reader wakes it.
        abandoned_ = true;
    }
    child_->Kill();
}

}  // namespace kivu::isp
