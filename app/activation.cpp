/*
 * Carries a launcher's startup-notification id and activation token from the environment to
 * another running copy as newline-separated "key=value" text, and decodes that text back into an
 * ActivationIdentity. Encoding leaves out empty or unpassable fields. Decoding skips lines without
 * '=', unknown keys and unpassable values, and a repeated key overwrites the earlier one.
 */
#include "app/activation.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

namespace qxv::app {
namespace {

constexpr std::string_view kStartupIdKey = "startup-id";
constexpr std::string_view kTimeKey = "x11-time";
constexpr std::string_view kTokenKey = "activation-token";

// A field travels on one line and ends up in X properties and messages.
bool IsPassable(std::string_view value)
{
    // Newline is below 0x20, so a passable value can never split its line in the encoded text.
    return value.size() <= kMaxActivationField && std::none_of(value.begin(), value.end(), [](char c) {
               return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
           });
}

std::string Environment(const char* name)
{
    const char* value = std::getenv(name);
    // An unset or unpassable variable gives an empty string, which EncodeActivation then leaves
    // out.
    return value != nullptr && IsPassable(value) ? std::string(value) : std::string();
}

// A decimal 32-bit number and nothing else; 0 otherwise.
uint32_t ParseTime(std::string_view text)
{
    uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Trailing text, overflow or empty input all give 0: "123abc" fails the end check, and
    // "99999999999" is out of range.
    return error == std::errc() && end == text.data() + text.size() ? value : 0;
}

void AppendField(std::string& out, std::string_view key, std::string_view value)
{
    if (value.empty() || !IsPassable(value)) return;
    out.append(key).append("=").append(value).append("\n");
}

}  // namespace

ActivationIdentity LaunchActivation()
{
    ActivationIdentity identity;
    identity.startupId = Environment("DESKTOP_STARTUP_ID");
    identity.activationToken = Environment("XDG_ACTIVATION_TOKEN");
    return identity;
}

void ForgetLaunchActivation()
{
    unsetenv("DESKTOP_STARTUP_ID");
    unsetenv("XDG_ACTIVATION_TOKEN");
}

std::string EncodeActivation(const ActivationIdentity& identity)
{
    std::string out;
    AppendField(out, kStartupIdKey, identity.startupId);
    // 0 means unknown, so no line is written and the decoder keeps its default 0.
    AppendField(out, kTimeKey, identity.x11Time != 0 ? std::to_string(identity.x11Time) : std::string());
    AppendField(out, kTokenKey, identity.activationToken);
    return out;
}

ActivationIdentity DecodeActivation(std::string_view bytes)
{
    ActivationIdentity identity;
    while (!bytes.empty()) {
        // find gives npos on the last line without '\n'; min clamps it so that line is taken
        // whole.
        const size_t end = std::min(bytes.find('\n'), bytes.size());
        const std::string_view line = bytes.substr(0, end);
        bytes.remove_prefix(std::min(end + 1, bytes.size()));
        // Splits at the first '=', so a value may itself contain '='.
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view key = line.substr(0, equals);
        const std::string_view value = line.substr(equals + 1);
        if (!IsPassable(value)) continue;
        if (key == kStartupIdKey) {
            identity.startupId = value;
        } else if (key == kTimeKey) {
            identity.x11Time = ParseTime(value);
        } else if (key == kTokenKey) {
            identity.activationToken = value;
        }
    }
    return identity;
}

uint32_t StartupIdTime(std::string_view startupId)
{
    constexpr std::string_view kMarker = "_TIME";
    // rfind takes the last marker: "x_TIME12345" gives 12345, "x_TIME12a" gives 0.
    const size_t at = startupId.rfind(kMarker);
    return at == std::string_view::npos ? 0 : ParseTime(startupId.substr(at + kMarker.size()));
}

}  // namespace qxv::app
