#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window.h"

// Top-level windows seen from other processes. A process that shows windows
// another copy must find publishes them (title and handle) on a local socket
// named after its process id in the runtime folder; another process lists
// them and posts a message to one of them, which the owner delivers through
// its window registry, so it runs on the window's own thread.
namespace qxv::platform {

struct PublishedWindow {
    WindowHandle handle = 0;
    std::u16string title;
    bool operator==(const PublishedWindow&) const = default;
};

// Bounds on what a peer may send: a listing beyond them is refused whole.
inline constexpr size_t kMaxPublishedWindows = 64;
inline constexpr size_t kMaxWindowTitleUnits = 512;
// Bytes a posted message may carry.
inline constexpr size_t kMaxPostedData = 4096;
// How long a query may take before the other process counts as not answering.
inline constexpr std::chrono::milliseconds kWindowQueryTimeout{500};

// "<folder>/qxvaultine2-windows-<pid>.sock"
std::string WindowSocketPath(const std::string& folder, int pid);

class WindowPublisher {
public:
    // `acceptedMessages` are the only messages others may post: they carry no
    // parameters, since a pointer from another process means nothing here, but
    // may carry bytes (see PostMessageWithData). An empty folder means
    // RuntimeFolder().
    WindowPublisher(std::vector<uint32_t> acceptedMessages, std::string folder = {});
    // Stops serving and removes the socket file.
    ~WindowPublisher();
    WindowPublisher(const WindowPublisher&) = delete;
    WindowPublisher& operator=(const WindowPublisher&) = delete;

    // Adds the window, or renames it when it is already published (a title
    // longer than kMaxWindowTitleUnits is cut). The socket is set up with the
    // first window; false when that fails or the list is full.
    bool Publish(WindowHandle window, std::u16string title);
    // The socket goes away with the last window.
    void Unpublish(WindowHandle window);
    std::string SocketPath() const;

private:
    struct Server;
    std::vector<uint32_t> accepted_;
    std::string folder_;
    std::unique_ptr<Server> server_;
};

// The windows another process publishes, in the order it published them;
// empty when it publishes none, is gone, is not the process the socket is
// named after, or does not answer well within the timeout.
std::vector<PublishedWindow> ListPublishedWindows(const std::string& folder, int pid,
                                                  std::chrono::milliseconds timeout = kWindowQueryTimeout);

// Posts a parameterless message to one of them; true when the owner queued it.
bool PostToPublishedWindow(const std::string& folder, int pid, WindowHandle window, uint32_t message,
                           std::chrono::milliseconds timeout = kWindowQueryTimeout);
// The same with bytes for the window (at most kMaxPostedData). An owner that
// does not take bytes with a message gets the message without them.
bool PostToPublishedWindow(const std::string& folder, int pid, WindowHandle window, uint32_t message,
                           std::string_view data, std::chrono::milliseconds timeout = kWindowQueryTimeout);

}  // namespace qxv::platform
