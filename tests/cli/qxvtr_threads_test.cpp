// `qxvtr --threads N` keeps its promise: while a job runs, the process never
// has more than N threads for the job and its main thread, whatever the job
// (encrypt stored or compressed, decrypt, test, list) and the format.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tests/support/qxvtr_runner.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// ThreadSanitizer's runtime starts a thread of its own with a process's first.
#if defined(__SANITIZE_THREAD__)
constexpr unsigned kRuntimeThreads = 1;
#else
constexpr unsigned kRuntimeThreads = 0;
#endif

struct Observed {
    int status = -1;
    size_t mostThreads = 0;
};

// Runs qxvtr and counts its threads in /proc/PID/task as often as it can
// until it ends.
Observed RunCountingThreads(const std::vector<std::string>& args)
{
    Observed run;
    qxv::testing::QxvtrCall call;
    call.args = args;
    call.environment = {"QXVTR_PASSWORD=pw"};
    call.discardOut = true;
    call.watch = [&](pid_t pid) {
        std::error_code error;
        size_t threads = 0;
        const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
        for (fs::directory_iterator task(tasks, error), end; !error && task != end; task.increment(error)) ++threads;
        run.mostThreads = std::max(run.mostThreads, threads);
    };
    run.status = qxv::testing::RunQxvtr(QXVTR_PATH, call).status;
    return run;
}

class QxvtrThreads : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Every stage gets work: folders to list, small files to read ahead and
        // restore behind, large ones to read and write behind, text to compress.
        tree_ = new qxv::testing::TempFolder("threads");
        std::mt19937 random(7);
        const auto write = [](const fs::path& path, const std::string& bytes) {
            fs::create_directories(path.parent_path());
            std::ofstream(path, std::ios::binary) << bytes;
        };
        for (int folder = 0; folder < 20; ++folder) {
            for (int file = 0; file < 30; ++file) {
                std::string bytes(static_cast<size_t>(1000 + 211 * file), '\0');
                for (char& byte : bytes) byte = static_cast<char>(random());
                write(Data() / ("d" + std::to_string(folder)) / ("f" + std::to_string(file)), bytes);
            }
        }
        for (int file = 0; file < 3; ++file) {
            std::string bytes(size_t{3} << 20, '\0');
            for (char& byte : bytes) byte = static_cast<char>(random());
            write(Data() / ("big" + std::to_string(file)), bytes);
            std::string text;
            while (text.size() < (size_t{4} << 20)) text += "line " + std::to_string(random() % 1000) + " of text\n";
            write(Data() / ("text" + std::to_string(file) + ".txt"), text);
        }
    }
    static void TearDownTestSuite()
    {
        delete tree_;
        tree_ = nullptr;
    }
    static fs::path Data() { return tree_->Path() / "data"; }

    static qxv::testing::TempFolder* tree_;
};

qxv::testing::TempFolder* QxvtrThreads::tree_ = nullptr;

TEST_F(QxvtrThreads, NoJobHasMoreThanItsThreadsAndTheMainThread)
{
    struct Format {
        const char* name;
        std::vector<std::string> options;
    };
    const Format formats[] = {
        {"current, stored", {}},
        {"current, compressed", {"--compress"}},
        {"legacy", {"--legacy"}},
        // Its password key is derived on a worker while the files are sealed.
        {"third", {"--format", "3", "--kdf-memory", "64", "--kdf-passes", "1"}},
    };
    for (const unsigned threads : {1u, 2u, 4u}) {
        const std::string n = std::to_string(threads);
        for (const Format& format : formats) {
            SCOPED_TRACE(std::string(format.name) + ", --threads " + n);
            const std::string container = (tree_->Path() / "c.lock").string();
            const std::string output = (tree_->Path() / "out").string();
            fs::remove(container);
            fs::remove_all(output);
            std::vector<std::string> encrypt{"encrypt", "-q", "--threads", n, "-o", container};
            encrypt.insert(encrypt.end(), format.options.begin(), format.options.end());
            encrypt.push_back(Data().string());
            const Observed encrypted = RunCountingThreads(encrypt);
            ASSERT_EQ(encrypted.status, 0);
            EXPECT_LE(encrypted.mostThreads, threads + 1 + kRuntimeThreads) << "encrypt";
            // The budget is used, not only respected: workers live for the job.
            if (threads == 4 && format.options == std::vector<std::string>{"--compress"}) {
                EXPECT_GE(encrypted.mostThreads, 2u) << "encrypt";
            }

            const Observed decrypted = RunCountingThreads({"decrypt", "-q", "--threads", n, "-o", output, container});
            ASSERT_EQ(decrypted.status, 0);
            EXPECT_LE(decrypted.mostThreads, threads + 1 + kRuntimeThreads) << "decrypt";

            for (const std::vector<std::string>& read :
                 {std::vector<std::string>{"test", "-q", "--threads", n, container},
                  std::vector<std::string>{"list", container}}) {
                const Observed done = RunCountingThreads(read);
                EXPECT_EQ(done.status, 0) << read[0];
                EXPECT_LE(done.mostThreads, threads + 1 + kRuntimeThreads) << read[0];
            }
        }
    }
}

}  // namespace
