#pragma once
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "app/transfer_figures.h"
#include "cli/cancel_signals.h"
#include "cli/display_text.h"
#include "container/notifications.h"
#include "formats/payloads.h"

namespace qxv::cli {

enum class ProgressStyle {
    kBar,    // one line redrawn on a terminal
    kLines,  // one parseable line per notification: "CODE DONE/TOTAL NAME", "end ok|failed PATH"
    kNone,
};

// Shows a job's notifications on stderr, answers the overwrite question, and
// turns a cancel request (a signal) into the reply that stops the job.
class ProgressPrinter {
public:
    // payloads: how the job's format sends them. answer: 1 to 4 answers every
    // overwrite question, 0 asks on the terminal, anything else cancels.
    ProgressPrinter(const formats::PayloadDecoder& payloads, ProgressStyle style, int answer)
        : payloads_(payloads), style_(style), answer_(answer)
    {
        // Plain lines for logs go out in blocks (a line a file on a tree of
        // thousands would cost more than storing it), flushed with every
        // byte-progress message, which comes at most once a second.
        if (style_ == ProgressStyle::kLines) std::setvbuf(stderr, nullptr, _IOFBF, 1 << 16);
    }

    platform::MessageResult Handle(int32_t code, const void* payload)
    {
        using namespace container;
        if (CancelRequested()) return -1;
        switch (code) {
        case kNotifyEncryptEnd:
        case kNotifyDecryptEnd: {
            const formats::EndPayload end = payloads_.end(payload);
            if (style_ == ProgressStyle::kLines)
                Line("end " + std::string(end.success ? "ok " : "failed ") + Printable(std::u16string_view(end.path)));
            return 0;
        }
        case kNotifyOverwrite: return AskOverwrite(payloads_.overwrite(payload));
        default: break;
        }
        const formats::ProgressPayload progress = payloads_.progress(code, payload);
        // A deep tree's names are whole paths of any length, one for every
        // item: the last one started is kept as it came (in the room of the
        // one before) and made printable only where it is shown.
        const bool started = code == kNotifyEntryStart || code == kNotifyItemStart;
        const std::u16string_view item = progress.itemName.View();
        if (started) lastItem_.assign(item);
        if (style_ == ProgressStyle::kBar) {
            // The bar shows the start of a name alone; a character prints as one byte or more.
            Bar({Printable(item.substr(0, kBarNameBytes + 1)), progress.totalBytes, progress.doneBytes});
        } else if (style_ == ProgressStyle::kLines) {
            Line(std::to_string(code) + ' ' + std::to_string(progress.doneBytes) + '/' +
                 std::to_string(progress.totalBytes) + ' ' + Printable(item));
            if (code == kNotifyJobBytes || code == kNotifyEntryBytes) std::fflush(stderr);
        }
        return 0;
    }

    void Finish()
    {
        if (barShown_) std::fputc('\n', stderr);
        barShown_ = false;
        std::fflush(stderr);
    }

    // The item or entry the job was at last, printable; names a damaged entry.
    std::string LastItem() const { return Printable(std::u16string_view(lastItem_)); }

private:
    static constexpr int kBarNameBytes = 24;
    struct Counters {
        std::string item;
        uint64_t total = 0;
        uint64_t done = 0;
    };

    void Line(const std::string& text)
    {
        if (barShown_) {
            std::fputc('\n', stderr);
            barShown_ = false;
        }
        std::fprintf(stderr, "%s\n", text.c_str());
    }

    void Bar(const Counters& c)
    {
        const auto now = std::chrono::steady_clock::now();
        if (!started_) {
            started_ = true;
            start_ = now;
        }
        const app::TransferFigures figures =
            app::FiguresAt(c.done, c.total, std::chrono::duration<double>(now - start_).count());
        const int percent = c.total == 0 ? 0 : static_cast<int>(c.done * 100 / c.total);
        std::string bar(20, '.');
        for (int i = 0; i < percent * 20 / 100; ++i) bar[static_cast<size_t>(i)] = '#';
        const std::string rate = figures.bytesPerSecond ? app::ByteCountText(*figures.bytesPerSecond) + "/s" : "--";
        const std::string left = figures.secondsLeft ? app::DurationText(*figures.secondsLeft) : "--:--";
        std::fprintf(stderr, "\r[%s] %3d%% %s/%s %s %s left %-*.*s\x1b[K", bar.c_str(), percent,
                     app::ByteCountText(c.done).c_str(), app::ByteCountText(c.total).c_str(), rate.c_str(),
                     left.c_str(), kBarNameBytes, kBarNameBytes, c.item.c_str());
        std::fflush(stderr);
        barShown_ = true;
    }

    platform::MessageResult AskOverwrite(const formats::OverwritePayload& query)
    {
        const uint64_t existing = uint64_t{query.existing.sizeHigh} << 32 | query.existing.sizeLow;
        const uint64_t incoming = uint64_t{query.incoming.sizeHigh} << 32 | query.incoming.sizeLow;
        const std::string question = "overwrite? " + Printable(std::u16string_view(query.path)) + " (existing " +
                                     std::to_string(existing) + " bytes, incoming " + std::to_string(incoming) +
                                     " bytes)";
        if (answer_ != 0) {
            if (style_ != ProgressStyle::kNone) Line(question);
            return answer_;
        }
        Line(question);
        std::fflush(stderr);
        std::FILE* tty = std::fopen("/dev/tty", "r+");
        if (tty == nullptr) return -1;  // nobody to ask: cancel
        std::fprintf(tty, "1 yes, 2 yes to all, 3 no, 4 no to all, other: cancel > ");
        std::fflush(tty);
        const std::optional<crypto::SecretString<char>> line = ReadTerminalLine(fileno(tty));
        std::fclose(tty);
        const int choice = line ? std::atoi(std::string(line->view()).c_str()) : -1;
        return choice >= 1 && choice <= 4 ? choice : -1;
    }

    formats::PayloadDecoder payloads_;
    ProgressStyle style_;
    int answer_;
    bool barShown_ = false;
    bool started_ = false;
    std::chrono::steady_clock::time_point start_;
    std::u16string lastItem_;
};

}  // namespace qxv::cli
