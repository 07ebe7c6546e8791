#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>

#include "container/notifications.h"
#include "platform/text_encoding.h"

namespace qxv::cli {

// Shows a job's notifications on stderr: a bar on a terminal, plain lines
// otherwise (for scripts and logs), and answers the overwrite question.
template <typename Char>
class ProgressPrinter {
public:
    // answer: 1 to 4 answers every overwrite question, 0 asks on the terminal,
    // anything else cancels.
    ProgressPrinter(bool terminal, int answer) : terminal_(terminal), answer_(answer)
    {
        // Plain lines for logs go out in blocks (a line a file on a tree of
        // thousands would cost more than storing it), flushed with every
        // byte-progress message, which comes at most once a second.
        if (!terminal_) std::setvbuf(stderr, nullptr, _IOFBF, 1 << 16);
    }

    platform::MessageResult Handle(int32_t code, const void* payload)
    {
        using namespace container;
        switch (code) {
        case kNotifyEncryptEnd:
        case kNotifyDecryptEnd: {
            const auto* end = static_cast<const BasicEndInfo<Char>*>(payload);
            Line("end " + std::string(end->success ? "ok " : "failed ") + Text(end->path));
            return 0;
        }
        case kNotifyOverwrite: return AskOverwrite(*static_cast<const BasicOverwriteQuery<Char>*>(payload));
        default: break;
        }
        Counters counters = Read(code, payload);
        if (terminal_) {
            Bar(counters);
        } else {
            Line(std::to_string(code) + ' ' + std::to_string(counters.done) + '/' + std::to_string(counters.total) +
                 ' ' + counters.item);
            if (code == kNotifyJobBytes || code == kNotifyEntryBytes) std::fflush(stderr);
        }
        return 0;
    }

    void Finish()
    {
        if (terminal_ && barShown_) std::fputc('\n', stderr);
        std::fflush(stderr);
    }

private:
    struct Counters {
        std::string item;
        uint64_t total = 0;
        uint64_t done = 0;
    };

    static std::string Text(const char16_t* text) { return text ? platform::Utf8FromUtf16(text) : std::string(); }
    static std::string Text(const char* text)
    {
        if (text == nullptr) return {};
        auto wide = platform::Utf16FromCp932(text);
        return wide ? platform::Utf8FromUtf16(*wide) : std::string(text);
    }

    static Counters Read(int32_t code, const void* payload)
    {
        using namespace container;
        // The current library's reader sends the wide record.
        if constexpr (std::is_same_v<Char, char16_t>) {
            if (code >= kNotifyDecryptStart && code <= kNotifyEntryEnd) {
                const auto* info = static_cast<const ProgressInfoWide*>(payload);
                return {Text(info->entryName), info->totalBytes, info->doneBytes};
            }
        }
        const auto* info = static_cast<const BasicProgressInfo<Char>*>(payload);
        return {Text(info->itemName), info->totalBytes, info->doneBytes};
    }

    void Line(const std::string& text)
    {
        if (terminal_ && barShown_) {
            std::fputc('\n', stderr);
            barShown_ = false;
        }
        std::fprintf(stderr, "%s\n", text.c_str());
    }

    void Bar(const Counters& c)
    {
        const int percent = c.total == 0 ? 0 : static_cast<int>(c.done * 100 / c.total);
        std::string bar(30, '.');
        for (int i = 0; i < percent * 30 / 100; ++i) bar[static_cast<size_t>(i)] = '#';
        std::fprintf(stderr, "\r[%s] %3d%% %-40.40s", bar.c_str(), percent, c.item.c_str());
        std::fflush(stderr);
        barShown_ = true;
    }

    platform::MessageResult AskOverwrite(const container::BasicOverwriteQuery<Char>& query)
    {
        const uint64_t existing = uint64_t{query.existing.sizeHigh} << 32 | query.existing.sizeLow;
        const uint64_t incoming = uint64_t{query.incoming.sizeHigh} << 32 | query.incoming.sizeLow;
        Line("overwrite? " + Text(query.path) + " (existing " + std::to_string(existing) + " bytes, incoming " +
             std::to_string(incoming) + " bytes)");
        std::fflush(stderr);
        if (answer_ != 0) return answer_;
        std::FILE* tty = std::fopen("/dev/tty", "r+");
        if (tty == nullptr) return -1;  // nobody to ask: cancel
        std::fprintf(tty, "1 yes, 2 yes to all, 3 no, 4 no to all, other: cancel > ");
        std::fflush(tty);
        char line[32] = {};
        const bool got = std::fgets(line, sizeof line, tty) != nullptr;
        std::fclose(tty);
        const int choice = got ? std::atoi(line) : -1;
        return choice >= 1 && choice <= 4 ? choice : -1;
    }

    bool terminal_;
    int answer_;
    bool barShown_ = false;
};

}  // namespace qxv::cli
