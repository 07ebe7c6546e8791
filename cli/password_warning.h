#pragma once
#include <string>
#include <string_view>

#include "app/password_strength.h"

namespace qxv::cli {

// encrypt's word on a weak password: the new-password dialog's judgement, in
// the tool's English. Empty when the password is strong, or when there is
// none (a container sealed under keys alone). `comment` is read by anyone, so
// a password made of it is weak.
std::string WeakPasswordWarning(std::u16string_view password, const app::PasswordKeyCost& cost,
                                std::u16string_view comment);

}  // namespace qxv::cli
