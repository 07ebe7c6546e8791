#pragma once
#include <iostream>
#include <string>
#include <thread>

#include "platform/window.h"

namespace qxv::testing {

// A helper process's window loop: handles messages until the test closes
// the helper's input.
inline void RunUntilInputEnds(platform::MessageLoop& loop)
{
    std::thread watcher([&] {
        std::string line;
        while (std::getline(std::cin, line)) {}
        loop.Dispatch([&] { loop.Quit(); });
    });
    loop.Run();
    watcher.join();
}

}  // namespace qxv::testing
