// qxvtr comment: the comment of a current-format container, readable without the password.
#include <iostream>

#include "cli/command_options.h"
#include "cli/commands.h"
#include "cli/current_container.h"
#include "cli/exit_status.h"
#include "cli/usage_error.h"
#include "platform/text_encoding.h"

namespace qxv::cli {
namespace {

const char* const kHelp =
    "usage: qxvtr comment CONTAINER\n"
    "Prints the comment stored in a current-format container (readable without the password).\n";

}  // namespace

// Uses getComment twice: first with a null buffer and size 0 to learn how many bytes the comment
// needs, then with a buffer of exactly that size. It returns kExitFailed when the container does
// not open or the size query fails.
int CommentCommand(const std::vector<std::string>& args)
{
    AnswerHelp(args, kHelp);
    if (args.size() != 1) throw UsageError{"comment takes exactly one container"};
    auto container = OpenCurrentContainer(args[0], "comment");
    if (!container) return kExitFailed;
    auto& service = CurrentCalls().service();
    const int32_t needed = CurrentCalls().getComment(service, *container, nullptr, 0);
    // The count is in bytes, so it is halved into char16_t units. For example, 12 bytes give 6
    // units, the last being the terminator removed below. A zero or negative count leaves the
    // string empty.
    std::u16string comment(needed > 0 ? static_cast<size_t>(needed) / 2 : 0, u'\0');
    if (needed > 0) CurrentCalls().getComment(service, *container, comment.data(), static_cast<uint32_t>(needed));
    // The container is closed on both paths, before either the comment or the failure is printed.
    service.CloseContainer(std::move(container));
    if (needed < 0) {
        const jobservice::ResultPair result = service.LastResult();
        std::cout << "result " << result.kind << ' ' << result.code << '\n';
        const std::u16string text = service.LastErrorText();
        if (!text.empty()) std::cout << platform::Utf8FromUtf16(text) << '\n';
        return kExitFailed;
    }
    if (!comment.empty()) comment.pop_back();  // the terminator
    std::cout << platform::Utf8FromUtf16(comment) << '\n';
    return kExitSuccess;
}

}  // namespace qxv::cli
