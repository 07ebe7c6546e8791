#pragma once
#include <algorithm>
#include <cstdint>
#include <semaphore>
#include <string>

#include "container/job_warning.h"
#include "platform/window.h"

namespace qxv::jobservice {

enum ResultKind : int32_t {
    kResultNone = 0,
    kResultLibrary = 1,  // code is a LibraryCode
    kResultSystem = 2,   // code is a Win32 error number; the text names the file
};

enum LibraryCode : int32_t {
    kCodeNotContainer = 1,
    kCodeOtherVersion = 2,
    kCodeNotRepresentable = 3,  // legacy library: no code page 932 form
    kCodeBusy = 4,
    kCodeInvalidJob = 5,
    kCodeWrongPassword = 6,
    kCodeNoPasswordRecord = 7,
    kCodeEngineError = 10,
    kCodeCancelled = 12,
    // The third format's own refusals, beyond the numbers the two Windows libraries use.
    kCodeNewerVersion = 20,      // made by a newer version of the program
    kCodeCostTooHigh = 21,       // its key derivation asks for more than a reader grants
    kCodeCostTooLow = 22,        // its key derivation is cheaper than any writer makes it
    kCodeAltered = 23,           // unlocked, but data, index or trailer changed since sealing
    kCodeRefusedPublicKey = 24,  // a public key in a recipient slot that no writer makes (small order)
    kCodeEndMissing = 25,        // the third format's end is not where it should be: cut short, or bytes added
    kCodeKeyNeedsMemory = 26,    // the password key needs more memory than the process may use; the text says how much
    kCodeNoEntryRecords = 27,    // a salvage of a third-format container written before its streams had entry records
    kCodeNeedsAFile = 28,        // the same on standard input: without entry records it is read from a file only
    kCodeUnknown = -1,
};

// How an engine reports a refusal that has a library code of its own; the
// job service turns it into that code.
struct LibraryRefusal {
    LibraryCode code;
    std::u16string text = {};  // the error text, where the code has one
};

struct ResultPair {
    ResultKind kind = kResultNone;
    int32_t code = 0;
    friend bool operator==(const ResultPair&, const ResultPair&) = default;
};

// A value with a semaphore of its own, held only for one read or write so that
// no two cells are ever held together.
template <typename T>
class GuardedCell {
public:
    explicit GuardedCell(T initial = T{}) : value_(std::move(initial)) {}

    T Get()
    {
        Hold hold(semaphore_);
        return value_;
    }
    void Set(T value)
    {
        Hold hold(semaphore_);
        value_ = std::move(value);
    }
    // Replaces the value under one hold; returns the old one.
    T Exchange(T value)
    {
        Hold hold(semaphore_);
        std::swap(value, value_);
        return value;
    }

private:
    struct Hold {
        explicit Hold(std::binary_semaphore& s) : semaphore(s) { semaphore.acquire(); }
        ~Hold() { semaphore.release(); }
        std::binary_semaphore& semaphore;
    };

    std::binary_semaphore semaphore_{1};
    T value_;
};

// One per library, for the whole process.
template <typename String>
struct BasicJobStatusBlock {
    GuardedCell<platform::WindowHandle> notifyWindow{0};
    GuardedCell<uint32_t> notifyMessage{0};
    GuardedCell<int32_t> busy{0};
    GuardedCell<ResultPair> lastResult{};
    GuardedCell<String> lastErrorText{};
    GuardedCell<container::JobWarnings> lastWarnings{};          // of the last Execute
    GuardedCell<container::UnrestoredEntries> lastUnrestored{};  // of the last Execute

    void SetResult(ResultPair result, String text = {})
    {
        lastResult.Set(result);
        lastErrorText.Set(std::move(text));
    }
};

// The text buffer protocol: returns the bytes the text needs with its
// terminator (0 for an empty text); a given buffer is zero-filled and gets as
// much of the text as fits before a terminating zero.
template <typename Char>
int32_t CopyTextToBuffer(const std::basic_string<Char>& text, Char* buffer, uint32_t bufferBytes)
{
    if (buffer != nullptr && bufferBytes != 0) {
        auto* bytes = reinterpret_cast<uint8_t*>(buffer);
        std::fill(bytes, bytes + bufferBytes, uint8_t{0});
        const size_t room = bufferBytes / sizeof(Char);
        const size_t count = room == 0 ? 0 : std::min(text.size(), room - 1);
        std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(count), buffer);
    }
    if (text.empty()) return 0;
    return static_cast<int32_t>((text.size() + 1) * sizeof(Char));
}

}  // namespace qxv::jobservice
