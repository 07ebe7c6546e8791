#pragma once
// Both formats' job services behind one face, for the tests that hold every
// write path of both engines to the same rules. Paths are plain ASCII here, so
// one UTF-8 job string serves the UTF-16 and the 932 service alike.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine_v1/library.h"
#include "engine_v2/library.h"
#include "platform/text_encoding.h"
#include "tests/support/container_files.h"
#include "tests/support/temp_folder.h"
#include "tests/support/window_thread.h"

namespace qxv::file_safety {

namespace fs = std::filesystem;
using namespace qxv::testing;

struct EngineKind {
    const char* name;  // a test name
    bool legacy;
    bool compress;  // current format only
};

inline const EngineKind kEngines[] = {
    {"Legacy", true, false},
    {"Current", false, false},
    {"CurrentCompressed", false, true},
};

inline void PrintTo(const EngineKind& kind, std::ostream* os) { *os << kind.name; }
inline std::string EngineName(const ::testing::TestParamInfo<EngineKind>& info) { return info.param.name; }

inline std::string Quoted(const fs::path& path) { return "\"" + path.string() + "\""; }

class Engine {
public:
    explicit Engine(const EngineKind& kind) : kind_(kind)
    {
        if (kind.legacy)
            legacy_ =
                std::make_unique<QVTRLibV1::JobService>(QVTRLibV1::kIdentity, std::make_unique<QVTRLibV1::Engine>());
        else
            current_ =
                std::make_unique<QVTRLibV2::JobService>(QVTRLibV2::kIdentity, std::make_unique<QVTRLibV2::Engine>());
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
        return Run("e -p\"pw\" " + options + " -edir" + Quoted(output) + " " + Quoted(container));
    }

    // The failure's text: the path it names.
    std::string ErrorText()
    {
        return legacy_ ? legacy_->LastErrorText() : platform::Utf8FromUtf16(current_->LastErrorText());
    }
    // The success flag of the last end notification; -1 before one came.
    int32_t EndSuccess() const { return endSuccess_; }
    container::JobWarnings Warnings() { return legacy_ ? legacy_->LastWarnings() : current_->LastWarnings(); }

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
        window_ = std::make_unique<WindowThread>([this](uint32_t, intptr_t code, intptr_t detail) -> intptr_t {
            if (code == container::kNotifyEncryptEnd || code == container::kNotifyDecryptEnd)
                endSuccess_ = legacy_ ? reinterpret_cast<const container::BasicEndInfo<char>*>(detail)->success
                                      : reinterpret_cast<const container::BasicEndInfo<char16_t>*>(detail)->success;
            return notify_(static_cast<int32_t>(code));
        });
        const bool attached = legacy_ ? legacy_->SetNotifyWindow(window_->Handle(), 0x8402)
                                      : current_->SetNotifyWindow(window_->Handle(), 0x8402);
        EXPECT_TRUE(attached);
    }

private:
    ResultPair Run(const std::string& job)
    {
        if (legacy_) {
            legacy_->Execute(0, job);
            return legacy_->LastResult();
        }
        current_->Execute(0, *platform::Utf16FromUtf8(job));
        return current_->LastResult();
    }

    EngineKind kind_;
    std::unique_ptr<QVTRLibV1::JobService> legacy_;
    std::unique_ptr<QVTRLibV2::JobService> current_;
    std::function<intptr_t(int32_t)> notify_;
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
