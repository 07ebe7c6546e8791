#pragma once
#include <optional>
#include <string>

#include "cli/libraries.h"
#include "cli/password_source.h"
#include "cli/result_messages.h"

namespace qxv::cli {

// What the reading commands need before they touch a container: its library
// and the password in that library's text, checked against the key record
// as the program's own decryption flow does, before any job starts.
template <typename String>
struct OpenedContainer {
    String path;
    crypto::SecretString<typename String::value_type> password;
};

// A failure on the way: the result pair and the file it names.
struct AccessFailure {
    jobservice::ResultPair result;
    std::u16string fileName;
};

// The container at path: which format reads it. Throws AccessFailure.
const formats::FormatDescription& ContainerFormat(const std::u16string& path);

// The operand "-": the container comes on standard input, and is read once
// from front to end, by the one format whose layout allows that.
inline constexpr char kInputOperand[] = "-";
// What such a container is called in messages and the job.
inline constexpr char16_t kInputName[] = u"standard input";
// That format. UsageError when standard input is a terminal, or when the
// password is to be read from it too.
const formats::FormatDescription& InputFormat(const PasswordOptions& password);
// What a failure reading standard input means: another format's container
// or none at all cannot be read there; (1, 1) is said so. Else nullopt.
std::optional<std::string> InputRefusal(const jobservice::ResultPair& result);

// Checks that the container's key record is supported and, unless a key is
// to open it, that the password opens it, as the decryption will judge it.
// slowPasswordKey: the format derives its password key slowly (its check keeps
// the key for the job). Throws AccessFailure.
template <typename String>
OpenedContainer<String> Unlock(const formats::FormatCalls<String>& calls, const std::u16string& path,
                               std::u16string_view password, bool keyGiven, bool slowPasswordKey);

// Notes in context which keys alone, without a password, were to open the
// container, for the words of a refusal.
void NoteKeysAlone(ResultContext& context, const PasswordOptions& options, bool passwordGiven);

// Prints the failure's message; returns its exit status.
int Report(const AccessFailure& failure, const std::string& container, const PasswordOptions& options,
           bool passwordGiven, bool verbose);

}  // namespace qxv::cli
