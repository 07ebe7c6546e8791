#pragma once
#include <string>

#include "platform/win32_error.h"

namespace qxv::app {

// The one wording of a file error the user sees: the file name and a line
// feed when the name is known, then string 160 around the system's text for
// the error (string 164 when there is none), then, with longPathAdvice, a line
// feed and string 162, or for a path that does not exist (errors 2 and 3) the
// question whether it was moved or renamed. String is std::string (code page 932) or
// std::u16string; both come from the one template.
template <typename String>
String FileErrorMessage(platform::Win32Error error, const String& fileName, bool longPathAdvice);

extern template std::string FileErrorMessage<std::string>(platform::Win32Error, const std::string&, bool);
extern template std::u16string FileErrorMessage<std::u16string>(platform::Win32Error, const std::u16string&, bool);

}  // namespace qxv::app
