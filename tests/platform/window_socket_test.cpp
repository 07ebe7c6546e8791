#include "platform/window_socket.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

namespace qxv::platform {
namespace {

using namespace std::chrono_literals;
constexpr uint32_t kActivate = 0x8101;

// A listening socket at a window-socket path that does what a test says with
// each connection: a stand-in for a broken or hostile window owner.
class FakeOwner {
public:
    // `holdOpen`: each peer is kept until the test ends; else it is let go at once.
    FakeOwner(const std::string& path, std::function<void(int)> behaviour, bool holdOpen = true)
        : behaviour_(std::move(behaviour))
    {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        unlink(path.c_str());
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(listen(fd_, 4), 0);
        thread_ = std::thread([this, holdOpen] {
            pollfd entry{fd_, POLLIN, 0};
            while (!stop_ && poll(&entry, 1, 20) >= 0) {
                if (entry.revents == 0) continue;
                const int client = accept(fd_, nullptr, nullptr);
                if (client < 0) continue;
                behaviour_(client);
                // Keep silent peers open until the test is done with them.
                while (holdOpen && !stop_) std::this_thread::sleep_for(5ms);
                close(client);
            }
        });
    }
    ~FakeOwner()
    {
        stop_ = true;
        thread_.join();
        close(fd_);
    }

private:
    std::function<void(int)> behaviour_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

std::string Words(std::initializer_list<uint32_t> words)
{
    std::string bytes;
    for (uint32_t word : words) bytes.append(reinterpret_cast<const char*>(&word), 4);
    return bytes;
}

MessageResult Record(std::vector<std::pair<WindowHandle, uint32_t>>& log, WindowHandle* self, uint32_t message)
{
    log.emplace_back(*self, message);
    return 0;
}

TEST(WindowSocket, ListsPublishedWindowsAndDeliversAcceptedMessagesOnTheOwnersThread)
{
    qxv::testing::TempFolder folder;
    auto loop = MessageLoop::Create();
    std::vector<std::pair<WindowHandle, uint32_t>> received;
    WindowHandle sheet = 0;
    WindowHandle progress = 0;
    sheet = RegisterWindow([&](uint32_t m, MessageParam, MessageParam) { return Record(received, &sheet, m); }, loop);
    progress =
        RegisterWindow([&](uint32_t m, MessageParam, MessageParam) { return Record(received, &progress, m); }, loop);
    const WindowHandle unpublished =
        RegisterWindow([](uint32_t, MessageParam, MessageParam) { return MessageResult{0}; }, loop);

    const int self = getpid();
    {
        WindowPublisher publisher({kActivate}, folder.String());
        EXPECT_TRUE(ListPublishedWindows(folder.String(), self).empty());
        EXPECT_FALSE(std::filesystem::exists(WindowSocketPath(folder.String(), self)));  // only with a window

        ASSERT_TRUE(publisher.Publish(sheet, u"QX ヴォルティン2"));
        ASSERT_TRUE(publisher.Publish(progress, u"暗号化中"));
        EXPECT_EQ(publisher.SocketPath(), WindowSocketPath(folder.String(), self));
        EXPECT_EQ(ListPublishedWindows(folder.String(), self),
                  (std::vector<PublishedWindow>{{sheet, u"QX ヴォルティン2"}, {progress, u"暗号化中"}}));
        ASSERT_TRUE(publisher.Publish(progress, std::u16string(600, u'x')));  // renamed, and cut
        EXPECT_EQ(ListPublishedWindows(folder.String(), self).at(1).title, std::u16string(kMaxWindowTitleUnits, u'x'));

        EXPECT_TRUE(PostToPublishedWindow(folder.String(), self, sheet, kActivate));
        EXPECT_TRUE(received.empty());  // queued, not run on the socket's thread
        // Only accepted messages, only to published windows.
        EXPECT_FALSE(PostToPublishedWindow(folder.String(), self, sheet, 0x8102));
        EXPECT_FALSE(PostToPublishedWindow(folder.String(), self, unpublished, kActivate));
        EXPECT_FALSE(PostToPublishedWindow(folder.String(), self, 0, kActivate));
        loop->RunPending();
        EXPECT_EQ(received, (std::vector<std::pair<WindowHandle, uint32_t>>{{sheet, kActivate}}));

        publisher.Unpublish(sheet);
        EXPECT_EQ(ListPublishedWindows(folder.String(), self).size(), 1u);
        publisher.Unpublish(progress);
        EXPECT_FALSE(std::filesystem::exists(WindowSocketPath(folder.String(), self)));
        ASSERT_TRUE(publisher.Publish(sheet, u"again"));
        EXPECT_TRUE(std::filesystem::exists(WindowSocketPath(folder.String(), self)));
    }
    EXPECT_FALSE(std::filesystem::exists(WindowSocketPath(folder.String(), self)));  // gone with the publisher
    for (WindowHandle window : {sheet, progress, unpublished}) DestroyWindow(window);
}

TEST(WindowSocket, APostCarriesItsBytesToTheWindowAndAnOwnerFromBeforeBytesStillGetsTheMessage)
{
    qxv::testing::TempFolder folder;
    auto loop = MessageLoop::Create();
    std::vector<std::optional<std::string>> received;
    const WindowHandle window = RegisterWindow(
        [&](uint32_t, MessageParam, MessageParam data) {
            received.push_back(data != 0 ? std::optional(*reinterpret_cast<const std::string*>(data)) : std::nullopt);
            return MessageResult{0};
        },
        loop);
    const int self = getpid();
    {
        WindowPublisher publisher({kActivate}, folder.String());
        ASSERT_TRUE(publisher.Publish(window, u"QX ヴォルティン2"));
        const std::string longest(kMaxPostedData, '\xff');
        EXPECT_TRUE(PostToPublishedWindow(folder.String(), self, window, kActivate, std::string_view("id\0x", 4)));
        EXPECT_TRUE(PostToPublishedWindow(folder.String(), self, window, kActivate, ""));
        EXPECT_TRUE(PostToPublishedWindow(folder.String(), self, window, kActivate, longest));
        EXPECT_FALSE(PostToPublishedWindow(folder.String(), self, window, kActivate, longest + "x"));
        EXPECT_FALSE(PostToPublishedWindow(folder.String(), self, window, 0x8102, "id"));
        EXPECT_TRUE(PostToPublishedWindow(folder.String(), self, window, kActivate));
        loop->RunPending();
        EXPECT_EQ(received,
                  (std::vector<std::optional<std::string>>{std::string("id\0x", 4), "", longest, std::nullopt}));
    }
    DestroyWindow(window);

    // An owner that knows only the bare post hangs up on the other: it is
    // asked again without the bytes.
    std::vector<uint32_t> commands;
    std::mutex mutex;
    FakeOwner owner(
        WindowSocketPath(folder.String(), self),
        [&](int client) {
            uint32_t request[4] = {};
            if (recv(client, request, sizeof request, MSG_WAITALL) != sizeof request) return;
            std::lock_guard lock(mutex);
            commands.push_back(request[1]);
            if (request[1] != 2) return;
            const auto reply = Words({0x31575851, 1});
            (void)!send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
        },
        false);
    EXPECT_TRUE(PostToPublishedWindow(folder.String(), self, 1, kActivate, "startup-id=x\n"));
    std::lock_guard lock(mutex);
    EXPECT_EQ(commands, (std::vector<uint32_t>{3, 2}));
}

TEST(WindowSocket, AcrossTwoProcesses)
{
    qxv::testing::TempFolder folder;
    qxv::testing::ChildProcess owner(QXV_WINDOW_HELPER, {folder.String(), "QX ヴォルティン2", "別の窓"});
    const auto ready = owner.ReadLine(5s);
    ASSERT_TRUE(ready && ready->starts_with("ready ")) << ready.value_or("(nothing)");
    std::istringstream handles(ready->substr(6));
    WindowHandle first = 0;
    WindowHandle second = 0;
    handles >> first >> second;

    EXPECT_EQ(ListPublishedWindows(folder.String(), owner.Pid()),
              (std::vector<PublishedWindow>{{first, u"QX ヴォルティン2"}, {second, u"別の窓"}}));
    EXPECT_TRUE(PostToPublishedWindow(folder.String(), owner.Pid(), second, kActivate));
    EXPECT_EQ(owner.ReadLine(5s), "message " + std::to_string(second) + " " + std::to_string(kActivate));

    owner.CloseInput();
    EXPECT_EQ(owner.Wait(5s), 0);
    EXPECT_FALSE(std::filesystem::exists(WindowSocketPath(folder.String(), owner.Pid())));
    EXPECT_TRUE(ListPublishedWindows(folder.String(), owner.Pid()).empty());
}

TEST(WindowSocket, StaleSocketsAndSocketsServedByAnotherProcessAreIgnored)
{
    qxv::testing::TempFolder folder;
    const pid_t dead = fork();
    ASSERT_GE(dead, 0);
    if (dead == 0) _exit(0);
    waitpid(dead, nullptr, 0);

    // Left behind by a process that died without cleaning up.
    const std::string stalePath = WindowSocketPath(folder.String(), dead);
    {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, stalePath.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        close(fd);
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(ListPublishedWindows(folder.String(), dead).empty());
    EXPECT_FALSE(PostToPublishedWindow(folder.String(), dead, 1, kActivate));
    EXPECT_TRUE(ListPublishedWindows(folder.String(), 0).empty());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 200ms);

    // A live socket under the dead process's name, served by us: not that process.
    std::filesystem::remove(stalePath);
    FakeOwner impostor(stalePath, [](int client) {
        const std::string reply = Words({0x31575851, 1, 1, 1}) + std::string("x\0", 2);
        (void)!send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
    });
    EXPECT_TRUE(ListPublishedWindows(folder.String(), dead).empty());

    // Publishing where our own id left a stale file replaces it.
    const std::string ownPath = WindowSocketPath(folder.String(), getpid());
    std::ofstream(ownPath) << "left over";
    auto loop = MessageLoop::Create();
    const WindowHandle window =
        RegisterWindow([](uint32_t, MessageParam, MessageParam) { return MessageResult{0}; }, loop);
    WindowPublisher publisher({kActivate}, folder.String());
    EXPECT_TRUE(publisher.Publish(window, u"t"));
    EXPECT_EQ(ListPublishedWindows(folder.String(), getpid()).size(), 1u);
    DestroyWindow(window);
}

TEST(WindowSocket, AHostileOwnerNeverHangsOrFloodsTheAsker)
{
    const std::pair<const char*, std::function<void(int)>> owners[] = {
        {"silent", [](int) {}},
        {"garbage", [](int c) { (void)!send(c, "\xde\xad\xbe\xef garbage", 12, MSG_NOSIGNAL); }},
        {"huge count",
         [](int c) {
             const auto r = Words({0x31575851, 0xFFFFFFFF});
             (void)!send(c, r.data(), r.size(), MSG_NOSIGNAL);
         }},
        {"huge title",
         [](int c) {
             const auto r = Words({0x31575851, 1, 5, 0x7FFFFFFF});
             (void)!send(c, r.data(), r.size(), MSG_NOSIGNAL);
         }},
        {"cut short",
         [](int c) {
             const auto r = Words({0x31575851, 2, 5, 4}) + "ab";
             (void)!send(c, r.data(), r.size(), MSG_NOSIGNAL);
         }},
        {"closes at once", [](int c) { shutdown(c, SHUT_RDWR); }},
    };
    for (const auto& [what, behaviour] : owners) {
        qxv::testing::TempFolder folder;
        FakeOwner owner(WindowSocketPath(folder.String(), getpid()), behaviour);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(ListPublishedWindows(folder.String(), getpid(), 200ms).empty()) << what;
        EXPECT_FALSE(PostToPublishedWindow(folder.String(), getpid(), 1, kActivate, 200ms)) << what;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << what;
    }
}

TEST(WindowSocket, AHostileAskerDoesNotStopThePublisher)
{
    qxv::testing::TempFolder folder;
    auto loop = MessageLoop::Create();
    const WindowHandle window =
        RegisterWindow([](uint32_t, MessageParam, MessageParam) { return MessageResult{0}; }, loop);
    WindowPublisher publisher({kActivate}, folder.String());
    ASSERT_TRUE(publisher.Publish(window, u"QX ヴォルティン2"));

    const std::string requests[] = {
        "",                                                     // connects and says nothing
        "\x01\x02\x03",                                         // a few bytes, then silence
        std::string(4096, '\xff'),                              // garbage
        Words({0x31575851, 99, 0, 0}),                          // unknown command
        Words({0x31575851, 2, window, 1}),                      // a message it does not accept
        Words({0x31575851, 3, window, kActivate, 0xFFFFFFFF}),  // bytes beyond the bound
        Words({0x31575851, 3, window, kActivate, 10}) + "cut",  // fewer bytes than it says
    };
    std::vector<int> peers;
    for (const std::string& request : requests) {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, publisher.SocketPath().c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        (void)!send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        peers.push_back(fd);  // held open: a peer that never hangs up
    }
    EXPECT_EQ(ListPublishedWindows(folder.String(), getpid(), 3s),
              (std::vector<PublishedWindow>{{window, u"QX ヴォルティン2"}}));
    EXPECT_EQ(loop->RunPending(), 0u);
    for (int fd : peers) close(fd);
    DestroyWindow(window);
}

}  // namespace
}  // namespace qxv::platform
