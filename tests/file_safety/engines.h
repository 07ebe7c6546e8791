#pragma once
// Every format of the registry behind one face, stored and, where the format
// compresses, compressed: the suites that hold every engine to the same rules
// run over Engines(), so a format added to the registry is held to them too.
// Paths are plain ASCII here, so one UTF-8 job string serves every width.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "container/text_width.h"
#include "formats/registry.h"
#include "platform/text_encoding.h"
#include "tests/file_safety/format_adapters.h"
#include "tests/support/container_files.h"
#include "tests/support/job_threads.h"
#include "tests/support/temp_folder.h"
#include "tests/support/window_thread.h"

namespace qxv::file_safety {

namespace fs = std::filesystem;
using namespace qxv::testing;

struct EngineKind {
    const formats::FormatDescription* format;
    bool compress;
    std::string name;  // a test name: "current", "currentCompressed"

    // Throws for a format without one: every test of it fails, naming the format.
    const FormatAdapter& Adapter() const
    {
        const FormatAdapter* adapter = AdapterOf(*format);
        if (adapter == nullptr) throw std::logic_error("no suite adapter for the format " + name);
        return *adapter;
    }
};

inline std::vector<EngineKind> Engines()
{
    std::vector<EngineKind> kinds;
    for (const formats::FormatDescription* format : formats::Formats()) {
        kinds.push_back({format, false, std::string(format->name)});
        if (format->compression) kinds.push_back({format, true, std::string(format->name) + "Compressed"});
    }
    return kinds;
}

inline void PrintTo(const EngineKind& kind, std::ostream* os) { *os << kind.name; }
inline std::string EngineName(const ::testing::TestParamInfo<EngineKind>& info) { return info.param.name; }

inline std::string Quoted(const fs::path& path) { return "\"" + path.string() + "\""; }

class Engine {
public:
    explicit Engine(const EngineKind& kind,
                    container::pipeline::ThreadBudget threads = qxv::testing::JobThreadsOfThisRun())
        : kind_(kind), service_(kind.Adapter().NewService())
    {
        std::visit([&](auto& service) { service->SetJobThreads(threads); }, service_);
    }

    ResultPair Encrypt(const fs::path& container, const std::vector<fs::path>& inputs)
    {
        std::string job = std::string("a -p\"pw\"") + (kind_.compress ? " -ecomp " : " ") + Quoted(container);
        for (const fs::path& input : inputs) job += " " + Quoted(input);
        return Run(job);
    }
    // Overwrite answer 1 unless options say otherwise: replace what stands there.
    // Makes the output folder first, as the callers do: the readers never make it.
    ResultPair Decrypt(const fs::path& container, const fs::path& output, const std::string& options = "-ao1 -edo0")
    {
        fs::create_directories(output);
        return DecryptInto(container, output, options);
    }
    // The same without making the output folder.
    ResultPair DecryptInto(const fs::path& container, const fs::path& output, const std::string& options)
    {
        kind_.Adapter().HandOnKeyFor(container);
        return Run("e -p\"pw\" " + options + " -edir" + Quoted(output) + " " + Quoted(container));
    }

    // The failure's text: the path it names.
    std::string ErrorText()
    {
        return std::visit(
            [](auto& service) { return platform::Utf8FromUtf16(container::ToUtf16(service->LastErrorText())); },
            service_);
    }
    // The success flag of the last end notification; -1 before one came.
    int32_t EndSuccess() const { return endSuccess_; }
    container::JobWarnings Warnings()
    {
        return std::visit([](auto& service) { return service->LastWarnings(); }, service_);
    }
    // What the last decryption left out, with the path it would have had.
    container::UnrestoredEntries Unrestored()
    {
        return std::visit([](auto& service) { return service->LastUnrestored(); }, service_);
    }

    // Calls notify with each notification code, on a thread of its own, as a
    // progress dialog receives them; the job waits for it to return.
    void OnNotify(std::function<void(int32_t code)> notify)
    {
        ReplyTo([notify = std::move(notify)](int32_t code) -> intptr_t {
            notify(code);
            return 0;
        });
    }
    // The same, with the reply the job gets: an overwrite answer, or non-zero to stop.
    void ReplyTo(std::function<intptr_t(int32_t code)> reply)
    {
        notify_ = std::move(reply);
        answer_ = nullptr;
        Attach();
    }
    // Answers each overwrite question with answer(its payload); every other notification with 0.
    void AnswerOverwrites(std::function<intptr_t(const formats::OverwritePayload&)> answer)
    {
        notify_ = [](int32_t) -> intptr_t { return 0; };
        answer_ = std::move(answer);
        Attach();
    }

private:
    void Attach()
    {
        window_ = std::make_unique<WindowThread>([this](uint32_t, intptr_t code, intptr_t detail) -> intptr_t {
            const void* payload = reinterpret_cast<const void*>(detail);
            if (code == container::kNotifyEncryptEnd || code == container::kNotifyDecryptEnd)
                endSuccess_ = kind_.format->payloads.end(payload).success ? 1 : 0;
            if (code == container::kNotifyOverwrite && answer_)
                return answer_(kind_.format->payloads.overwrite(payload));
            return notify_(static_cast<int32_t>(code));
        });
        const bool attached =
            std::visit([&](auto& service) { return service->SetNotifyWindow(window_->Handle(), 0x8402); }, service_);
        EXPECT_TRUE(attached);
    }

    ResultPair Run(const std::string& job)
    {
        return std::visit(
            [&](auto& service) {
                using Char = typename std::remove_cvref_t<decltype(*service)>::Char;
                if constexpr (std::is_same_v<Char, char>) service->Execute(0, job);  // ASCII: its own 932 form
                else service->Execute(0, *platform::Utf16FromUtf8(job));
                return service->LastResult();
            },
            service_);
    }

    EngineKind kind_;
    AnyService service_;
    std::function<intptr_t(int32_t)> notify_;
    std::function<intptr_t(const formats::OverwritePayload&)> answer_;
    int32_t endSuccess_ = -1;
    std::unique_ptr<WindowThread> window_;  // last: stops before what it uses goes
};

// Every name in a folder, sorted: a leftover temporary file shows here.
inline std::vector<std::string> Names(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace qxv::file_safety
