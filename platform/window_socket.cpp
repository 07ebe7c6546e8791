/*
 * Lets other processes of the same user list this process's published windows and post messages to
 * them over a Unix-domain stream socket whose path holds the process id. WindowPublisher starts a
 * Server on the first Publish. The Server's thread accepts one client at a time and reads a
 * fixed-size Request. It answers either with the window list, or, after checking the message
 * against the accepted set and the window against the published list, by passing the message to
 * PostMessage or PostMessageWithData. The client functions connect with non-blocking sockets,
 * check the peer's credentials and bound every step by one deadline. Words travel in host byte
 * order.
 */
#include "platform/window_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/user_folders.h"

namespace qxv::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Requests and replies start with this, so a stray peer is told from ours at once.
constexpr uint32_t kProtocolMagic = 0x31575851;  // "QXW1"
// Values for Request::command; the server closes the connection without a reply on any other
// value.
constexpr uint32_t kCommandList = 1;
constexpr uint32_t kCommandPost = 2;
// A post followed by a length and that many bytes for the window.
constexpr uint32_t kCommandPostData = 3;
// A client that has not sent its request by then is dropped, so no peer holds
// up the others for long.
constexpr std::chrono::milliseconds kServeTimeout{250};

// Sent and received as its raw bytes (four words), so both ends rely on this exact layout; a plain
// post sends nothing after it.
struct Request {
    uint32_t magic = kProtocolMagic;
    uint32_t command = 0;
    uint32_t window = 0;
    uint32_t message = 0;
};

// Owns one descriptor and closes it on scope exit; -1 stands for none, so a failed ConnectTo needs
// no special case.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0) close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

int RemainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Clamped at 0, so a poll made after the deadline only checks readiness without blocking.
    return left > 0 ? static_cast<int>(left) : 0;
}

bool WaitFor(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        pollfd entry{fd, events, 0};
        // Each retry after EINTR recomputes the time left, so interruptions do not stretch the
        // deadline.
        const int ready = poll(&entry, 1, RemainingMs(deadline));
        if (ready > 0) return true;
        // 0 is a timeout; any error other than EINTR also fails.
        if (ready == 0 || errno != EINTR) return false;
    }
}

// Reads exactly `count` bytes, or fails at the deadline, the peer's close or an error.
bool ReadExactly(int fd, void* buffer, size_t count, Clock::time_point deadline)
{
    auto* bytes = static_cast<char*>(buffer);
    while (count > 0) {
        // MSG_DONTWAIT keeps each recv from blocking, so all waiting goes through WaitFor and its
        // deadline.
        const ssize_t got = recv(fd, bytes, count, MSG_DONTWAIT);
        if (got > 0) {
            bytes += got;
            count -= static_cast<size_t>(got);
        } else if (got == 0) {
            // 0 bytes means the peer closed before sending everything asked for.
            return false;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!WaitFor(fd, POLLIN, deadline)) return false;
        } else if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

bool WriteAll(int fd, const void* data, size_t count, Clock::time_point deadline)
{
    const auto* bytes = static_cast<const char*>(data);
    while (count > 0) {
        // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising SIGPIPE,
        // which would end the process by default.
        const ssize_t sent = send(fd, bytes, count, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent >= 0) {
            bytes += sent;
            count -= static_cast<size_t>(sent);
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!WaitFor(fd, POLLOUT, deadline)) return false;
        } else if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

// Appends the word's bytes in host order, matching how ReadWord reads them back into a uint32_t.
void AppendWord(std::string& out, uint32_t value) { out.append(reinterpret_cast<const char*>(&value), sizeof value); }

bool ReadWord(int fd, uint32_t& value, Clock::time_point deadline)
{
    return ReadExactly(fd, &value, sizeof value, deadline);
}

bool PeerIs(int fd, int pid)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
    // A negative pid accepts any process of the same user; a positive pid must also match the
    // connecting process.
    return credentials.uid == getuid() && (pid < 0 || credentials.pid == pid);
}

bool SocketAddress(const std::string& path, sockaddr_un& address)
{
    address = {};
    address.sun_family = AF_UNIX;
    // The path must leave room for the terminating NUL, which the zeroed address supplies; an
    // over-long path fails instead of being cut.
    if (path.empty() || path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

// A connection to the process's socket, only when the process itself serves it.
int ConnectTo(const std::string& folder, int pid, Clock::time_point deadline)
{
    sockaddr_un address;
    if (pid <= 0 || !SocketAddress(WindowSocketPath(folder, pid), address)) return -1;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    int result = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // A non-blocking connect still in progress completes when the socket turns writable, and
    // SO_ERROR then tells whether it succeeded; any other failure, or a wait that reaches the
    // deadline, leaves result nonzero.
    if (result != 0 && errno == EINPROGRESS && WaitFor(fd, POLLOUT, deadline)) {
        int error = 0;
        socklen_t length = sizeof error;
        result = getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0 ? 0 : -1;
    }
    // A socket left by a dead process, or one served by a later process that
    // got the same id, is not the window owner we look for.
    if (result != 0 || !PeerIs(fd, pid)) {
        close(fd);
        return -1;
    }
    return fd;
}

bool SendRequest(int fd, const Request& request, Clock::time_point deadline)
{
    return WriteAll(fd, &request, sizeof request, deadline);
}

}  // namespace

std::string WindowSocketPath(const std::string& folder, int pid)
{
    return folder + "/qxvaultine2-windows-" + std::to_string(pid) + ".sock";
}

// Owns the listening socket, its file and the serving thread; the published list lives here so the
// thread can read it.
struct WindowPublisher::Server {
    // Guards windows, which Publish and Unpublish change on the caller's thread while Serve reads
    // it on the server thread.
    std::mutex mutex;
    std::vector<PublishedWindow> windows;
    // Points at the publisher's accepted_, which is declared before server_ and so is destroyed
    // after the Server.
    const std::vector<uint32_t>* accepted = nullptr;
    std::string path;
    // Device and inode of the socket file as bound, so teardown can recognise it.
    struct stat bound {};
    int listenFd = -1;
    // Loop polls this read end beside the listening socket; one byte written to wakeWrite makes
    // Loop return.
    int wakeRead = -1;
    int wakeWrite = -1;
    std::thread thread;

    ~Server()
    {
        // The thread is joined before any descriptor is closed, so Loop never polls a closed
        // descriptor.
        if (thread.joinable()) {
            const char stop = 0;
            (void)!write(wakeWrite, &stop, 1);
            thread.join();
        }
        // Only our own file: after a crash and a reused id it may be another's.
        struct stat now {};
        // A file at the path whose device or inode differ from the recorded ones is left in place.
        if (listenFd >= 0 && lstat(path.c_str(), &now) == 0 && now.st_dev == bound.st_dev &&
            now.st_ino == bound.st_ino) {
            unlink(path.c_str());
        }
        for (const int fd : {listenFd, wakeRead, wakeWrite}) {
            if (fd >= 0) close(fd);
        }
    }

    bool Start(const std::string& folder)
    {
        sockaddr_un address;
        path = WindowSocketPath(folder, static_cast<int>(getpid()));
        if (folder.empty() || !SocketAddress(path, address)) return false;
        int pipeEnds[2];
        // Every descriptor goes into a member as soon as it exists, so on a failed Start the
        // destructor closes them.
        if (pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
        wakeRead = pipeEnds[0];
        wakeWrite = pipeEnds[1];
        listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (listenFd < 0) return false;
        // What lies at our name can only be left from an earlier process with
        // our id, which is gone.
        unlink(path.c_str());
        // With mask 077 the socket file is created accessible to its owner only; the old mask is
        // restored right after bind.
        const mode_t oldMask = umask(077);
        const bool bound_ = bind(listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        umask(oldMask);
        // Without the recorded identity the destructor could not recognise its file; listenFd is
        // set back to -1 so the destructor will not unlink the path.
        if (!bound_ || lstat(path.c_str(), &bound) != 0) {
            close(listenFd);
            listenFd = -1;
            return false;
        }
        if (listen(listenFd, 8) != 0) return false;
        // Started last, once every descriptor Loop uses is set.
        thread = std::thread([this] { Loop(); });
        return true;
    }

    void Loop()
    {
        for (;;) {
            pollfd entries[2] = {{listenFd, POLLIN, 0}, {wakeRead, POLLIN, 0}};
            if (poll(entries, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // Any event on the wake pipe, including a hang-up, ends the loop even when a client is
            // also waiting.
            if (entries[1].revents != 0) return;
            const int client = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            // A failed accept is skipped and the loop polls again.
            if (client < 0) continue;
            // Clients are served one after another on this thread; kServeTimeout bounds how long
            // one client can hold up the next.
            Serve(client);
            close(client);
        }
    }

    void Serve(int client)
    {
        const auto deadline = Clock::now() + kServeTimeout;
        Request request;
        // The peer must run as the same user; any process of that user is accepted.
        if (!PeerIs(client, -1) || !ReadExactly(client, &request, sizeof request, deadline) ||
            request.magic != kProtocolMagic) {
            return;
        }
        std::string reply;
        AppendWord(reply, kProtocolMagic);
        if (request.command == kCommandList) {
            std::lock_guard lock(mutex);
            // The list reply holds, after the magic, the count, then for each window its handle,
            // its length in UTF-16 units and two bytes per unit: a title "ab" takes 4 + 4 + 4 = 12
            // bytes.
            AppendWord(reply, static_cast<uint32_t>(windows.size()));
            for (const PublishedWindow& window : windows) {
                AppendWord(reply, window.handle);
                AppendWord(reply, static_cast<uint32_t>(window.title.size()));
                reply.append(reinterpret_cast<const char*>(window.title.data()), window.title.size() * 2);
            }
        } else if (request.command == kCommandPost || request.command == kCommandPostData) {
            std::string data;
            if (request.command == kCommandPostData) {
                uint32_t size = 0;
                // The size is checked before the buffer is allocated; a missing or oversized size,
                // or short data, ends the connection without a reply.
                if (!ReadWord(client, size, deadline) || size > kMaxPostedData) return;
                data.resize(size);
                if (!ReadExactly(client, data.data(), size, deadline)) return;
            }
            bool posted = false;
            // The data has already been read when the message is not accepted, so the client still
            // gets a reply of 0.
            if (std::find(accepted->begin(), accepted->end(), request.message) != accepted->end()) {
                bool published = false;
                {
                    std::lock_guard lock(mutex);
                    // Only handles on the published list can be reached, whatever else the
                    // registry holds.
                    published = std::any_of(windows.begin(), windows.end(),
                                            [&](const PublishedWindow& w) { return w.handle == request.window; });
                }
                // The post goes through the local registry and returns false when the window is no
                // longer registered there, even if it is still listed.
                posted = published && (request.command == kCommandPost
                                           ? PostMessage(request.window, request.message, 0, 0)
                                           : PostMessageWithData(request.window, request.message, std::move(data)));
            }
            AppendWord(reply, posted ? 1 : 0);
        } else {
            return;
        }
        // A failed or timed-out write is ignored; Loop closes the connection either way.
        WriteAll(client, reply.data(), reply.size(), deadline);
    }
};

WindowPublisher::WindowPublisher(std::vector<uint32_t> acceptedMessages, std::string folder)
    : accepted_(std::move(acceptedMessages)), folder_(folder.empty() ? RuntimeFolder() : std::move(folder))
{
}

WindowPublisher::~WindowPublisher() = default;

bool WindowPublisher::Publish(WindowHandle window, std::u16string title)
{
    if (title.size() > kMaxWindowTitleUnits) title.resize(kMaxWindowTitleUnits);
    // The server starts lazily. When Start fails, the half-built Server is destroyed here, closing
    // what it opened, and the next Publish tries again.
    if (!server_) {
        auto server = std::make_unique<Server>();
        server->accepted = &accepted_;
        if (!server->Start(folder_)) return false;
        server_ = std::move(server);
    }
    std::lock_guard lock(server_->mutex);
    auto& windows = server_->windows;
    auto it =
        std::find_if(windows.begin(), windows.end(), [&](const PublishedWindow& w) { return w.handle == window; });
    // Renaming succeeds even when the list is full.
    if (it != windows.end()) {
        it->title = std::move(title);
        return true;
    }
    if (windows.size() >= kMaxPublishedWindows) return false;
    windows.push_back({window, std::move(title)});
    return true;
}

void WindowPublisher::Unpublish(WindowHandle window)
{
    if (!server_) return;
    bool empty = false;
    {
        std::lock_guard lock(server_->mutex);
        std::erase_if(server_->windows, [&](const PublishedWindow& w) { return w.handle == window; });
        empty = server_->windows.empty();
    }
    // Destroying the server joins its thread and removes the socket file; a later Publish starts a
    // new one at the same path.
    if (empty) server_.reset();
}

// Empty while not serving: before the first successful Publish and after the last Unpublish.
std::string WindowPublisher::SocketPath() const { return server_ ? server_->path : std::string(); }

std::vector<PublishedWindow> ListPublishedWindows(const std::string& folder, int pid, std::chrono::milliseconds timeout)
{
    // One deadline covers connecting, sending and every read.
    const auto deadline = Clock::now() + timeout;
    const Descriptor connection(ConnectTo(folder, pid, deadline));
    const int fd = connection.get();
    Request request;
    request.command = kCommandList;
    uint32_t magic = 0;
    uint32_t count = 0;
    // Counts above kMaxPublishedWindows are refused before any window is read, so the loop below
    // runs at most that many times.
    if (fd < 0 || !SendRequest(fd, request, deadline) || !ReadWord(fd, magic, deadline) || magic != kProtocolMagic ||
        !ReadWord(fd, count, deadline) || count > kMaxPublishedWindows) {
        return {};
    }
    std::vector<PublishedWindow> windows;
    for (uint32_t i = 0; i < count; ++i) {
        PublishedWindow window;
        uint32_t units = 0;
        if (!ReadWord(fd, window.handle, deadline) || !ReadWord(fd, units, deadline) || units > kMaxWindowTitleUnits) {
            return {};
        }
        window.title.resize(units);
        // Titles arrive as two bytes per unit in host order and are read straight into the
        // u16string's storage; any failure midway discards the windows already read.
        if (!ReadExactly(fd, window.title.data(), units * 2, deadline)) return {};
        windows.push_back(std::move(window));
    }
    return windows;
}

namespace {

// None means no well-formed reply came (no connection, a hang-up, a timeout or a wrong magic);
// Refused means the owner answered with something other than 1.
enum class PostReply { Posted, Refused, None };

PostReply PostOnce(const std::string& folder, int pid, WindowHandle window, uint32_t message,
                   const std::string_view* data, Clock::time_point deadline)
{
    const Descriptor connection(ConnectTo(folder, pid, deadline));
    const int fd = connection.get();
    Request request;
    // A non-null data pointer selects the data command even for an empty view, which then sends a
    // length of 0.
    request.command = data != nullptr ? kCommandPostData : kCommandPost;
    request.window = window;
    request.message = message;
    // The request, the optional length and the bytes go out in one buffer through a single
    // WriteAll.
    std::string bytes(reinterpret_cast<const char*>(&request), sizeof request);
    if (data != nullptr) {
        AppendWord(bytes, static_cast<uint32_t>(data->size()));
        bytes.append(*data);
    }
    uint32_t magic = 0;
    uint32_t posted = 0;
    if (fd < 0 || !WriteAll(fd, bytes.data(), bytes.size(), deadline) || !ReadWord(fd, magic, deadline) ||
        magic != kProtocolMagic || !ReadWord(fd, posted, deadline)) {
        return PostReply::None;
    }
    return posted == 1 ? PostReply::Posted : PostReply::Refused;
}

}  // namespace

bool PostToPublishedWindow(const std::string& folder, int pid, WindowHandle window, uint32_t message,
                           std::chrono::milliseconds timeout)
{
    return PostOnce(folder, pid, window, message, nullptr, Clock::now() + timeout) == PostReply::Posted;
}

bool PostToPublishedWindow(const std::string& folder, int pid, WindowHandle window, uint32_t message,
                           std::string_view data, std::chrono::milliseconds timeout)
{
    // Oversized data is refused here before any connection is made, matching the server's own cap.
    if (data.size() > kMaxPostedData) return false;
    const auto deadline = Clock::now() + timeout;
    PostReply reply = PostOnce(folder, pid, window, message, &data, deadline);
    // An owner from before posts carried bytes hangs up on them without a word.
    if (reply == PostReply::None) reply = PostOnce(folder, pid, window, message, nullptr, deadline);
    return reply == PostReply::Posted;
}

}  // namespace qxv::platform
