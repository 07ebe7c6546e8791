// Another process with published windows, for the window socket tests:
//   qxv_window_helper FOLDER TITLE...
// publishes one window per title (accepting message 0x8101), prints
// "ready H1 H2 ...", prints "message H M" for each message a window gets, and
// ends when its input ends.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/text_encoding.h"
#include "platform/window.h"
#include "platform/window_socket.h"
#include "tests/support/run_until_input_ends.h"

using namespace qxv::platform;

int main(int argc, char** argv)
{
    if (argc < 2) return 2;
    auto loop = MessageLoop::Create();
    WindowPublisher publisher({0x8101}, argv[1]);
    std::vector<WindowHandle> windows;
    std::string ready = "ready";
    for (int i = 2; i < argc; ++i) {
        auto handle = std::make_shared<WindowHandle>(0);
        *handle = RegisterWindow(
            [handle](uint32_t message, MessageParam, MessageParam) -> MessageResult {
                std::printf("message %u %u\n", *handle, message);
                std::fflush(stdout);
                return 0;
            },
            loop);
        if (!publisher.Publish(*handle, *Utf16FromUtf8(argv[i]))) return 1;
        windows.push_back(*handle);
        ready += " " + std::to_string(*handle);
    }
    std::printf("%s\n", ready.c_str());
    std::fflush(stdout);

    qxv::testing::RunUntilInputEnds(*loop);
    for (WindowHandle window : windows) {
        publisher.Unpublish(window);
        DestroyWindow(window);
    }
    return 0;
}
